/*
 * Turns items into one timestamped line and writes it to the chosen writer, or to standard error
 * when none is set. Plain and fatal messages differ in how items are joined; both then pass
 * through FormatLine, which escapes the message, and writeLine, which ignores a failed write. The
 * fatal paths end in die, which exits with status 1.
 */
#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/io.h"
#include "base/utf8.h"

namespace vx::log {

std::string JoinPlain(std::initializer_list<Item> items) {
  std::string out;
  bool first = true;
  for (const Item& it : items) {
    if (!first) out += ' ';
    out += it.s;
    first = false;
  }
  return out;
}

std::string JoinFatal(std::initializer_list<Item> items) {
  std::string out;
  const Item* prev = nullptr;
  for (const Item& it : items) {
    // The items "open", 5, 7 become "open5 7": only the pair of values gets a space.
    if (prev != nullptr && !prev->text && !it.text) out += ' ';
    out += it.s;
    prev = &it;
  }
  return out;
}

std::string EscapeAllControls(std::string_view msg) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(msg.size() + 1);
  auto escape = [&](unsigned v) {
    out += "\\x";
    out += hex[(v >> 4) & 0xf];
    out += hex[v & 0xf];
  };
  size_t i = 0;
  while (i < msg.size()) {
    auto [cp, len] = utf8::Decode(msg.substr(i));
    // Bytes that do not decode are escaped one at a time, so decoding resumes at the very next
    // byte: ff 41 gives \xffA.
    if (len == 0) {  // invalid byte
      escape(static_cast<unsigned char>(msg[i]));
      i += 1;
      continue;
    }
    // The code points escaped here are at most 0x9f, so two hex digits hold them; U+0085, two
    // bytes in UTF-8, becomes \x85.
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) {
      escape(cp);
    } else {
      out.append(msg.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string EscapeControls(std::string_view msg) {
  bool finalNewline = !msg.empty() && msg.back() == '\n';
  if (finalNewline) msg.remove_suffix(1);
  std::string out = EscapeAllControls(msg);
  if (finalNewline) out += '\n';
  return out;
}

std::string FormatLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm = LocalTime(now);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = prefix;
  line += EscapeControls(message);
  if (line.back() != '\n') line += '\n';
  return line;
}

namespace {
Writer* output = nullptr;

void writeLine(const std::string& line) {
  if (output != nullptr) {
    (void)output->Write(line);
  } else {
    (void)WriteStderr(line);
  }
}

[[noreturn]] void die(std::string_view message) {
  writeLine(FormatLine(message));
  std::exit(1);
}
}  // namespace

void SetOutput(Writer* out) { output = out; }

void Plain(std::initializer_list<Item> items) { writeLine(FormatLine(JoinPlain(items))); }

void Fatal(std::initializer_list<Item> items) { die(JoinFatal(items)); }

void Fatalf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // Measuring uses up a va_list, so it gets a copy and ap is left for the writing.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string msg(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(msg.data(), msg.size() + 1, format, ap);
  va_end(ap);
  die(msg);
}

}  // namespace vx::log
