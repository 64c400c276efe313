// The list command through the real binary: exact output and status.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/run.h"
#include "support/tempdir.h"

#include <regex>

namespace vx {
namespace {

using testing::ArchiveBuilder;
using testing::RunProgram;
using testing::StripLogPrefixes;

// Each test puts an archive, whole, cut or malformed, under the fixture's directory through P(),
// runs the list command on it in a separate process and compares exit status, stdout and stderr
// with literal strings. A failing run still has to keep the entry lines printed before the fault,
// but must not print totals. Log lines open with a date and time that differ from run to run, so
// most checks of stderr pass it through StripLogPrefixes first.
class ListCmd : public testing::TempDirTest {};

TEST_F(ListCmd, WorkedExample) {
  testing::WriteFile(P("a.var"), testing::WorkedExample());
  auto r = RunProgram({"list", P("a.var")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[DIR]\t d\n[FILE]\t d/a.txt\nTOTAL :\n1\tFILES\n1\tDIRECTORIES\n0\tLINKS\n");
  EXPECT_EQ(r.err, "");
}

// Cuts on an entry boundary (0, 51 and 117 bytes) count as a normal end with totals and status 0,
// so even an empty file lists successfully. Cuts inside an entry fail. At 64 and 67 the file's
// header is incomplete and only the directory is shown, while at 112 and 115 the header was read,
// so d/a.txt is printed before the EOF error.
TEST_F(ListCmd, CutArchives) {
  std::string full = testing::WorkedExample();
  struct Case {
    size_t cut;
    int status;
    std::string out, err;
  } cases[] = {
      {0, 0, "TOTAL :\n0\tFILES\n0\tDIRECTORIES\n0\tLINKS\n", ""},
      {51, 0, "[DIR]\t d\nTOTAL :\n0\tFILES\n1\tDIRECTORIES\n0\tLINKS\n", ""},
      {64, 1, "[DIR]\t d\n", "Error : List() unexpected EOF\n"},
      {67, 1, "[DIR]\t d\n", "Error : List() unexpected EOF\n"},
      {112, 1, "[DIR]\t d\n[FILE]\t d/a.txt\n", "Error : List() unexpected EOF\n"},
      {115, 1, "[DIR]\t d\n[FILE]\t d/a.txt\n", "Error : List() unexpected EOF\n"},
      {117, 0, "[DIR]\t d\n[FILE]\t d/a.txt\nTOTAL :\n1\tFILES\n1\tDIRECTORIES\n0\tLINKS\n", ""},
  };
  for (const auto& c : cases) {
    testing::WriteFile(P("cut.var"), full.substr(0, c.cut));
    auto r = RunProgram({"list", P("cut.var")});
    EXPECT_EQ(r.status, c.status) << c.cut;
    EXPECT_EQ(r.out, c.out) << c.cut;
    EXPECT_EQ(StripLogPrefixes(r.err), c.err) << c.cut;
  }
}

TEST_F(ListCmd, FailuresEndWithTheFatalLine) {
  testing::WriteFile(P("text.var"), "Hello, world\n");
  auto text = RunProgram({"list", P("text.var")});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "");
  // The first byte is taken as the block type, and 'H' is 72 in ASCII. Nothing has been listed by
  // then, so stdout stays empty.
  EXPECT_EQ(StripLogPrefixes(text.err), "bloctype =  72\nError : List() invalid header bloc type\n");

  // Running inside the temporary directory with a relative name keeps the changing directory path
  // out of the expected message.
  auto missing = RunProgram({"list", "missing.var"}, {.cwd = Dir().string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(StripLogPrefixes(missing.err), "varch: error : open missing.var: no such file or directory\n");

  auto dir = RunProgram({"list", "."}, {.cwd = Dir().string()});
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(StripLogPrefixes(dir.err), ". is not a VArchive\n");
}

// This test matches the raw stderr, since the tests that strip the prefix would not notice a
// change in its format.
TEST_F(ListCmd, LogLinesCarryTheDatePrefix) {
  testing::WriteFile(P("text.var"), "H");
  auto r = RunProgram({"list", P("text.var")});
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} bloctype =  72\n)")))
      << r.err;
}

TEST_F(ListCmd, StdoutAndStderrKeepTheirOrderInOneFile) {
  ArchiveBuilder b;
  // The raw byte lands where the next block type is expected, so both entries are listed before
  // the failure.
  b.Dir("d").File("f").Raw("\x07");
  b.WriteTo(P("a.var"));
  // Both streams share one file, so entry lines still buffered when the log line is written would
  // end up after it and break the comparison.
  auto r = RunProgram({"list", P("a.var")}, {.stdoutPath = P("both.txt"), .mergeStderr = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(StripLogPrefixes(testing::ReadFile(P("both.txt"))),
            "[DIR]\t d\n[FILE]\t f\nbloctype =  7\nError : List() invalid header bloc type\n");
}

TEST_F(ListCmd, FullStdoutIsAnError) {
  testing::WriteFile(P("a.var"), testing::WorkedExample());
  // Writes to /dev/full fail with "no space left on device", so the listing must report failed
  // output even though the archive itself is good. The message names /dev/stdout, not the
  // redirection target.
  auto r = RunProgram({"list", P("a.var")}, {.stdoutPath = "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(StripLogPrefixes(r.err), "Error : List() write /dev/stdout: no space left on device\n");
}

TEST_F(ListCmd, ControlCharactersInLogLinesAreEscaped) {
  testing::WriteFile(P("a\x1b[2Jb.var"), "");
  auto r = RunProgram({"list", P("a\x1b[2Jb-missing.var")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a\\x1b[2Jb-missing.var"), std::string::npos) << r.err;
  // The raw escape byte must be absent from the whole of stderr, not just replaced in one mention
  // of the name.
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

// Paths come from the archive. On a terminal their control bytes would drive
// it (clear the screen, set the title, forge lines), so there they are shown
// as \xNN; a pipe gets them exact, for scripts.
TEST_F(ListCmd, PathsAreEscapedOnATerminalAndExactInAPipe) {
  // Valid UTF-8 passes unchanged, as the last case shows, while invalid or truncated sequences are
  // escaped byte by byte: e6 97 becomes \xe6\x97. The C1 control U+009B, stored as c2 9b, is shown
  // as the single escape \x9b. Two literals are split because a hex escape takes every hex digit
  // after it, so "\x9b2" would be read as one number.
  struct Case {
    std::string stored, shown;
  } cases[] = {
      {"esc\x1b[2Jclear", "esc\\x1b[2Jclear"},
      {"bel\x1b]0;title\x07", "bel\\x1b]0;title\\x07"},
      {"nl\n[DIR]\t forged", "nl\\x0a[DIR]\\x09 forged"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b" "2J", "c1\\x9b2J"},  // CSI as one UTF-8 character
      {"bad\xff" "byte", "bad\\xffbyte"},
      {"cut\xe6\x97", "cut\\xe6\\x97"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
  };
  ArchiveBuilder b;
  std::string exact, escaped;
  for (const auto& c : cases) {
    b.File(c.stored).Stored("x");
    exact += "[FILE]\t " + c.stored + "\n";
    escaped += "[FILE]\t " + c.shown + "\n";
  }
  // Directory and link names need the same escaping as file names. The link's target does not
  // appear in the listing.
  b.Dir("d\x1b").Symlink("l\x1b", "t").End();
  exact += "[DIR]\t d\x1b\n[LINK]\t l\x1b\n";
  escaped += "[DIR]\t d\\x1b\n[LINK]\t l\\x1b\n";
  // The 8 files are the rows of the table above, so adding a case means changing this count.
  std::string totals = "TOTAL :\n8\tFILES\n1\tDIRECTORIES\n1\tLINKS\n";
  b.WriteTo(P("a.var"));

  auto tty = RunProgram({"list", P("a.var")}, {.stdoutTerminal = true});
  EXPECT_EQ(tty.status, 0) << tty.err;
  EXPECT_EQ(tty.out, escaped + totals);
  EXPECT_EQ(tty.err, "");

  auto pipe = RunProgram({"list", P("a.var")});
  EXPECT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_EQ(pipe.out, exact + totals);
}

// An archive of many pieces, most read through and some sought over, is
// listed on two threads where there are two processors: the lines, the end
// and the fatal line are those of reading in order.
TEST_F(ListCmd, LargeArchivesListAsReadInOrder) {
  ArchiveBuilder b;
  std::string lines;
  int files = 0;
  for (int i = 0; i < 600; ++i) {
    std::string name = "d/f" + std::to_string(i);
    // Multiples of 100 become directories, 6 in all, leaving 594 files.
    if (i % 100 == 0) {
      b.Dir(name);
      lines += "[DIR]\t " + name + "\n";
      continue;
    }
    // Sixteen files get 90000 bytes and the others 4013 to 11787, which mixes payloads worth
    // seeking over with ones that are read through. Together they hold 6003184 bytes, enough for
    // the size check below.
    size_t size = i % 37 == 0 ? 90000 : 4000 + 13 * static_cast<size_t>(i);
    b.File(name).Stored(std::string(size, static_cast<char>('a' + i % 26)));
    lines += "[FILE]\t " + name + "\n";
    ++files;
  }
  std::string whole = b.Bytes();
  ASSERT_GT(whole.size(), size_t{5} << 20);
  std::string totals = "TOTAL :\n" + std::to_string(files) + "\tFILES\n6\tDIRECTORIES\n0\tLINKS\n";

  testing::WriteFile(P("a.var"), whole);
  auto r = RunProgram({"list", P("a.var")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines + totals);

  // Losing the last 10 bytes leaves the final entry's header intact, so every entry line is still
  // expected, but no totals.
  testing::WriteFile(P("cut.var"), whole.substr(0, whole.size() - 10));
  r = RunProgram({"list", P("cut.var")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, lines);
  EXPECT_EQ(StripLogPrefixes(r.err), "Error : List() unexpected EOF\n");

  // The second copy follows the bad byte, so entries from it must not reach the output even if
  // that data was already read ahead.
  testing::WriteFile(P("bad.var"), whole + "\x07" + whole);
  r = RunProgram({"list", P("bad.var")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, lines);
  EXPECT_EQ(StripLogPrefixes(r.err), "bloctype =  7\nError : List() invalid header bloc type\n");
}

}  // namespace
}  // namespace vx
