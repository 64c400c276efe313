/*
 * Checks how log lines are joined, escaped, stamped and sent, and how errors are worded and
 * compared. Joining, escaping and formatting return strings and are tested directly; Plain and
 * Fatal write, so their output is caught on standard error or in a writer given to SetOutput. That
 * setting holds until the next call, so a test that redirects the output must put it back.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "base/error.h"
#include "base/io.h"

namespace vx::log {
namespace {

// The space comes even after text that ends with one, so "bloctype = " and 65 end up two spaces
// apart.
TEST(LogJoin, PlainPutsOneSpaceBetweenEveryItem) {
  EXPECT_EQ(JoinPlain({"bloctype = ", 65}), "bloctype =  65");
  EXPECT_EQ(JoinPlain({"create file err ", Error::New("open x: is a directory")}),
            "create file err  open x: is a directory");
  EXPECT_EQ(JoinPlain({Error::New("alone")}), "alone");
}

// Of 1, "x", 2, 3 only the pair 2 and 3 has no text on either side, hence "1x2 3".
TEST(LogJoin, FatalSpacesOnlyBetweenTwoValues) {
  Error e = Error::New("unexpected EOF");
  EXPECT_EQ(JoinFatal({"Error : List() ", e}), "Error : List() unexpected EOF");
  EXPECT_EQ(JoinFatal({"a", "b"}), "ab");
  EXPECT_EQ(JoinFatal({e, e}), "unexpected EOF unexpected EOF");
  EXPECT_EQ(JoinFatal({1, "x", 2, 3}), "1x2 3");
}

// Only a newline at the very end is kept. Invalid UTF-8 is shown byte by byte, while a valid
// control character such as c2 9b is shown by its code, 9b.
TEST(LogEscape, ControlsAndInvalidBytesBecomeHex) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text\n", "plain text\n"},
      {"esc \x1b[31m red", "esc \\x1b[31m red"},
      {"tab\there", "tab\\x09here"},
      {"inner\nnewline\n", "inner\\x0anewline\n"},
      {"del \x7f", "del \\x7f"},
      {"c1 \xc2\x9b", "c1 \\x9b"},
      {"bad \xff\xfe byte", "bad \\xff\\xfe byte"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"caf\xc3\xa9 \xe2\xa0\x8b \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\xa0\x8b \xf0\x9f\x98\x80"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
  };
  for (auto& c : cases) {
    // Build inputs with embedded NULs intact.
    EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
  }
  // The length of 6 keeps the NUL and the x after it, where the bare literal would end at the NUL.
  EXPECT_EQ(EscapeControls(std::string("nul \0x", 6)), "nul \\x00x");
}

TEST(LogLine, PrefixIsLocalDateAndTimeAndLineEndsOnce) {
  std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} hello\n)");
  EXPECT_TRUE(std::regex_match(FormatLine("hello"), shape)) << FormatLine("hello");
  EXPECT_TRUE(std::regex_match(FormatLine("hello\n"), shape)) << FormatLine("hello\n");
}

TEST(LogFatal, WritesTheLineAndExitsWithOne) {
  // The statement runs in a child process, so its exit does not end the tests.
  EXPECT_EXIT(Fatal({"Error : Extract() ", Error::New("boom")}), ::testing::ExitedWithCode(1),
              R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} Error : Extract\(\) boom)");
}

TEST(LogOutput, LinesGoWhereTheyAreSentUntilPutBack) {
  StringWriter out;
  SetOutput(&out);
  ::testing::internal::CaptureStderr();
  Plain({"sent away"});
  SetOutput(nullptr);
  Plain({"back"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(out.data.ends_with(" sent away\n")) << out.data;
  EXPECT_TRUE(err.ends_with(" back\n")) << err;
  EXPECT_EQ(err.find("sent away"), std::string::npos);
  // A fatal line too, and the process still ends.
  EXPECT_EXIT(
      {
        SetOutput(&out);
        Fatal({"Error : Extract() ", Error::New("boom")});
      },
      ::testing::ExitedWithCode(1), "^$");
}

TEST(SysErrorText, ReasonStartsLowerCase) {
  EXPECT_EQ(SysError("open", "a.var", ENOENT).Message(), "open a.var: no such file or directory");
  EXPECT_EQ(SysError("mkdir", "out/x", ENOTDIR).Message(), "mkdir out/x: not a directory");
}

// A copy keeps the identity that Is compares; an empty error has none to match.
TEST(ErrorIdentity, SentinelsMatchByIdentityNotText) {
  EXPECT_TRUE(EndOfStream().Is(EndOfStream()));
  Error copy = EndOfStream();
  EXPECT_TRUE(copy.Is(EndOfStream()));
  EXPECT_FALSE(Error::New("EOF").Is(EndOfStream()));
  EXPECT_FALSE(Error().Is(EndOfStream()));
  EXPECT_FALSE(UnexpectedEnd().Is(EndOfStream()));
}

}  // namespace
}  // namespace vx::log
