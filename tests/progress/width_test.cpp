/*
 * Checks DisplayWidth against a table of UTF-8 strings and the number of columns each should take.
 * The rows run from plain ASCII through wide characters and emoji sequences to controls and
 * invalid bytes. One loop compares them all.
 */
#include "progress/width.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::progress {
namespace {

// Widths add up within a cluster: the ZWJ family is three wide emoji around two zero-width
// joiners, 2+0+2+0+2 = 6. A tab, escape, delete or line break adds nothing, while each invalid
// byte takes one column.
TEST(DisplayWidth, CountsColumnsByGraphemeCluster) {
  struct Case {
    const char* name;
    std::string text;
    size_t want;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "abc/d.txt", 9},
      {"spinner frame", "\u280b", 1},
      {"ambiguous is narrow", "\u00b1\u2460", 2},
      {"CJK wide", "\u65e5\u672c\u8a9e", 6},
      {"fullwidth", "\uff48\uff49", 4},
      {"combining marks", "e\u0301a\u0301\u0302", 2},
      {"wide base with combining mark", "\u65e5\u0301", 2},
      {"emoji presentation", "\u231a", 2},
      {"text-style pictograph", "\u263a", 1},
      {"VS15 narrows an emoji", "\u231a\ufe0e", 1},
      {"VS16 widens a pictograph", "\u263a\ufe0f", 2},
      {"VS16 after a letter adds nothing", "a\ufe0f", 1},
      {"skin tone modifier", "\U0001f44d\U0001f3fd", 2},
      {"flag", "\U0001f1eb\U0001f1f7", 2},
      {"lone regional indicator", "\U0001f1eb", 2},
      {"flag then lone indicator", "\U0001f1eb\U0001f1f7\U0001f1e9", 4},
      {"two flags", "\U0001f1eb\U0001f1f7\U0001f1e9\U0001f1ea", 4},
      // Further code points of a cluster add up, joiners being zero.
      {"ZWJ family", "\U0001f468\u200d\U0001f469\u200d\U0001f467", 6},
      {"VS16 then ZWJ", "\u2764\ufe0f\u200d\U0001f525", 4},
      {"Hangul L+V+T", "\u1100\u1161\u11a8", 2},
      {"Hangul syllables", "\ud55c\uae00", 4},
      // Only a leading consonant swallows the rest of its cluster.
      {"Hangul LV+T", "\uac00\u11a8", 3},
      {"two-em dash", "\u2e3a", 3},
      {"three-em dash", "\u2e3b", 4},
      {"controls", "a\tb\x1b\x7f", 2},
      {"CR LF", "a\r\nb", 2},
      {"zero width space", "a\u200bb", 2},
      {"invalid bytes", "a\xff\xc3", 3},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, and the name tells which row failed.
    EXPECT_EQ(DisplayWidth(c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vx::progress
