// Quoting of words in the command line's messages. Words come from the user
// and may hold anything, so every message shows them escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx::cli {

// Whether a code point is printable: a letter, mark, number, punctuation,
// symbol or the ASCII space.
bool IsPrint(char32_t cp);

// A text in double quotes: \a \b \f \n \r \t \v \\ \" escapes, printable
// characters kept, other bytes below 0x80 and invalid UTF-8 bytes as \xNN,
// other code points as \uNNNN or \UNNNNNNNN.
std::string Quote(std::string_view s);

// One character (a code point, or a lone byte when `s` is not valid UTF-8)
// in single quotes, escaped like Quote but with \' in place of \".
std::string QuoteChar(std::string_view s);

// A list of words in square brackets separated by single spaces; each word
// in back quotes, or as Quote gives it when it holds a back quote or a
// character that is not printable.
std::string QuoteWords(const std::vector<std::string>& words);

}  // namespace vx::cli
