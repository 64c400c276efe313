// Quoting of user words in messages: escapes, printable text, odd bytes.
#include "cli/quote.h"

#include <gtest/gtest.h>

namespace vx::cli {
namespace {

TEST(Quote, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"lst", R"("lst")"},
      {"a b", R"("a b")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      {"\xc2\xa0", R"("\u00a0")"},               // no-break space
      {"\xc2\x85", R"("\u0085")"},               // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},           // zero-width space (format)
      {"\xee\x80\x80", R"("\ue000")"},           // private use
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use, plane 15
      {"a\xff" "b", R"("a\xffb")"},             // invalid byte
      {"\xe6\x97", R"("\xe6\x97")"},            // cut sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},            // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// The delimiter decides which quote is escaped: here ' gets a backslash and " does not, the
// reverse of Quote.
TEST(Quote, SingleCharacterInSingleQuotes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"x", "'x'"}, {"'", R"('\'')"}, {"\"", R"('"')"}, {"\n", R"('\n')"},
      {"\xc3\xa9", "'\xc3\xa9'"}, {"\xff", R"('\xff')"}, {"\\", R"('\\')"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteChar(c.in), c.want) << c.in;
}

// The choice is made for each word separately. A backquote, a tab or an invalid byte sends that
// word to double quotes with escapes, while its neighbour "ok" keeps backquotes.
TEST(Quote, WordListsUseBackQuotesWhenTheyCan) {
  struct Case {
    std::vector<std::string> in;
    std::string want;
  } cases[] = {
      {{}, "[]"},
      {{"foo"}, "[`foo`]"},
      {{"foo", "bar baz"}, "[`foo` `bar baz`]"},
      {{"a`b", "ok"}, R"(["a`b" `ok`])"},
      {{"a\tb"}, R"(["a\tb"])"},
      {{"\xff"}, R"(["\xff"])"},
      {{"caf\xc3\xa9"}, "[`caf\xc3\xa9`]"},
      {{""}, "[``]"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWords(c.in), c.want);
}

}  // namespace
}  // namespace vx::cli
