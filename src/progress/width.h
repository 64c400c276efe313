// Console width of text, as a terminal lays it out: by extended grapheme
// cluster (UAX #29), with East Asian Wide and Fullwidth characters and emoji
// taking two columns.
#pragma once

#include <cstddef>
#include <string_view>

namespace vx::progress {

// Columns taken by `text`, UTF-8. A cluster is as wide as its first code
// point plus its further code points, except that nothing is added after a
// regional indicator or a Hangul leading consonant, and that after an
// Extended_Pictographic first code point U+FE0E makes the cluster 1 wide and
// U+FE0F 2 wide. Invalid bytes count as U+FFFD, one column each.
size_t DisplayWidth(std::string_view text);

}  // namespace vx::progress
