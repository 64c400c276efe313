/*
 * Turns text into a form that can be shown within a message, one character at a time.
 * appendEscaped writes the front character and returns the bytes it used, which is how Quote walks
 * a whole text while QuoteChar stops after one. QuoteWords first asks canBackquote whether a word
 * can be shown raw, and falls back to Quote.
 */
#include "cli/quote.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace vx::cli {

bool IsPrint(char32_t cp) {
  if (cp == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

namespace {

// Writes exactly `digits` digits, highest first and padded with zeros: 7 in 2 digits gives "07".
void appendHex(std::string& out, const char* lead, uint32_t v, int digits) {
  static const char hex[] = "0123456789abcdef";
  out += lead;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xf];
}

// Appends the code point at the front of s, escaped for a quote of `quote`,
// and returns how many bytes it took.
size_t appendEscaped(std::string& out, std::string_view s, char quote) {
  auto [cp, len] = utf8::Decode(s);
  // An invalid byte is used up alone, so Quote's loop advances and decoding resumes at the next
  // byte.
  if (len == 0) {
    appendHex(out, "\\x", static_cast<unsigned char>(s[0]), 2);
    return 1;
  }
  // Only the quote in use is escaped; the other kind is printable and passes unchanged.
  if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
    out += '\\';
    out += static_cast<char>(cp);
  } else if (IsPrint(cp)) {
    out.append(s.substr(0, len));
  } else {
    switch (cp) {
      case U'\a': out += "\\a"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\v': out += "\\v"; break;
      default:
        if (cp < 0x80) {
          appendHex(out, "\\x", cp, 2);
        } else if (cp < 0x10000) {
          appendHex(out, "\\u", cp, 4);
        } else {
          appendHex(out, "\\U", cp, 8);
        }
    }
  }
  return len;
}

// An empty word passes, and shows as a bare pair of back quotes.
bool canBackquote(std::string_view s) {
  while (!s.empty()) {
    auto [cp, len] = utf8::Decode(s);
    if (len == 0 || cp == U'`' || !IsPrint(cp)) return false;
    s.remove_prefix(len);
  }
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) s.remove_prefix(appendEscaped(out, s, '"'));
  out += '"';
  return out;
}

std::string QuoteChar(std::string_view s) {
  std::string out = "'";
  if (!s.empty()) appendEscaped(out, s, '\'');
  out += '\'';
  return out;
}

std::string QuoteWords(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    // The words "a b" and "x`" come out as [`a b` "x`"].
    out += canBackquote(words[i]) ? "`" + words[i] + "`" : Quote(words[i]);
  }
  out += ']';
  return out;
}

}  // namespace vx::cli
