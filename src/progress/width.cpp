#include "progress/width.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/utf8.h"

namespace vx::progress {
namespace {

struct Range {
  char32_t first, last;
};

// utf8proc has no Emoji_Presentation; the table is generated at build time
// from the Unicode emoji data of the same version.
constexpr Range emojiPresentation[] = {
#include "progress/emoji_presentation.inc"
};
static_assert(std::is_sorted(std::begin(emojiPresentation), std::end(emojiPresentation),
                             [](Range a, Range b) { return a.last < b.first; }),
              "emoji ranges must be sorted and disjoint");

bool isEmojiPresentation(char32_t cp) {
  auto it = std::lower_bound(std::begin(emojiPresentation), std::end(emojiPresentation), cp,
                             [](Range r, char32_t c) { return r.last < c; });
  return it != std::end(emojiPresentation) && it->first <= cp;
}

int boundClass(char32_t cp) {
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass;
}

int codePointWidth(char32_t cp) {
  switch (boundClass(cp)) {
    case UTF8PROC_BOUNDCLASS_CONTROL:
    case UTF8PROC_BOUNDCLASS_CR:
    case UTF8PROC_BOUNDCLASS_LF:
    case UTF8PROC_BOUNDCLASS_EXTEND:
    case UTF8PROC_BOUNDCLASS_ZWJ:
      return 0;
    case UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR:
      return 2;  // utf8proc says 1, but a lone indicator shows as a wide letter
    case UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC:
      return isEmojiPresentation(cp) ? 2 : 1;
    default:
      break;
  }
  if (cp == 0x2E3A) return 3;  // two-em dash
  if (cp == 0x2E3B) return 4;  // three-em dash
  // utf8proc gives 2 exactly for East Asian Wide and Fullwidth (its zeros
  // there are extenders, handled above); ambiguous characters count as 1.
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)) == 2 ? 2 : 1;
}

std::vector<char32_t> decodeAll(std::string_view text) {
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  while (!text.empty()) {
    auto [cp, len] = utf8::Decode(text);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    cps.push_back(cp);
    text.remove_prefix(len);
  }
  return cps;
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  std::vector<char32_t> cps = decodeAll(text);
  size_t total = 0;
  utf8proc_int32_t state = 0;
  size_t i = 0;
  while (i < cps.size()) {
    // One cluster: cps[i] and what follows up to the next break.
    char32_t first = cps[i];
    int firstClass = boundClass(first);
    bool addNothing = firstClass == UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR ||
                      firstClass == UTF8PROC_BOUNDCLASS_L;
    bool pictographic = firstClass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
    int width = codePointWidth(first);
    size_t j = i + 1;
    for (; j < cps.size(); ++j) {
      // The segmenter's state must see every neighbouring pair in order.
      if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(cps[j - 1]),
                                           static_cast<utf8proc_int32_t>(cps[j]), &state)) {
        break;
      }
      if (addNothing) continue;
      if (pictographic && cps[j] == 0xFE0E) {
        width = 1;
      } else if (pictographic && cps[j] == 0xFE0F) {
        width = 2;
      } else {
        width += codePointWidth(cps[j]);
      }
    }
    total += static_cast<size_t>(width);
    i = j;
  }
  return total;
}

}  // namespace vx::progress
