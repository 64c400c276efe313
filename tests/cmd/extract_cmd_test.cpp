// The extract command through the real binary: what it creates, and the
// exact shape of standard error (progress line, clears, log lines).
#include "cmd/extract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "progress/width.h"
#include "support/archive_builder.h"
#include "support/fs_expect.h"
#include "support/run.h"
#include "support/tempdir.h"

namespace vx::cmd {
namespace {

using testing::ArchiveBuilder;
using testing::RunProgram;
using testing::StripLogPrefixes;

TEST(ExtractCmd, DestinationPrefix) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {".", "./"},
      {"out", "out/"},
      {"out/", "out//"},
      {"/tmp/x", "/tmp/x/"},
      {"", "./"},  // never the root directory
  };
  for (const auto& c : cases) EXPECT_EQ(DestPrefix(c.path), c.want) << c.path;
}

const char kFirstLine[] = "\r\xe2\xa0\x8b  (0/-, 0 it/hr) [0s] ";

// One progress line as drawn, without its leading carriage return.
const std::regex kLine(
    "(\xe2\xa0\x8b|\xe2\xa0\x99|\xe2\xa0\xb9|\xe2\xa0\xb8|\xe2\xa0\xbc|\xe2\xa0\xb4|\xe2\xa0\xa6|"
    "\xe2\xa0\xa7|\xe2\xa0\x87|\xe2\xa0\x8f) (.*) \\((\\d+)/-, \\d+ it/(s|min|hr)\\) \\[(\\d+h)?(\\d+m)?\\d+s\\] ");
const std::regex kLogPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

struct Stream {
  std::vector<std::string> descriptions;  // of every line drawn, in order
  std::vector<std::string> logLines;      // without their date prefix
  std::string lastCount;
  bool finished = false;                  // ended with the final line and "\n"
  std::string problem;                    // empty when the grammar held
};

// Reads standard error as the display writes it: a first line; then, per
// redraw, a clear ("\r", W blanks, "\r") and a line ("\r" and its text);
// log lines may follow any line; a finished display ends with "\n".
Stream parse(const std::string& err) {
  Stream s;
  size_t pos = 0;
  size_t widest = 0;
  bool first = true;
  auto fail = [&](const std::string& why) {
    s.problem = why + " at byte " + std::to_string(pos);
    return s;
  };
  while (pos < err.size()) {
    if (!first) {
      if (err[pos] != '\r') return fail("expected a clear");
      size_t end = err.find('\r', pos + 1);
      if (end == std::string::npos) return fail("unterminated clear");
      std::string blanks = err.substr(pos + 1, end - pos - 1);
      if (blanks != std::string(widest, ' ')) {
        return fail("clear of " + std::to_string(blanks.size()) + " blanks, want " + std::to_string(widest));
      }
      pos = end + 1;
    }
    if (pos >= err.size() || err[pos] != '\r') return fail("expected a line");
    size_t end = err.find('\r', pos + 1);
    std::string seg = err.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    std::smatch m;
    if (!std::regex_search(seg, m, kLine, std::regex_constants::match_continuous)) return fail("bad line: " + seg);
    widest = std::max(widest, progress::DisplayWidth(m.str(0)));
    s.descriptions.push_back(m.str(2));
    s.lastCount = m.str(3);
    std::string rest = seg.substr(m.length(0));
    pos += 1 + seg.size();
    if (rest == "\n") {
      s.finished = true;
      if (pos != err.size()) return fail("output after the final line");
      break;
    }
    // Log lines start right behind the progress text.
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      if (nl == std::string::npos || !std::regex_search(rest, kLogPrefix)) return fail("bad log line: " + rest);
      s.logLines.push_back(StripLogPrefixes(rest.substr(0, nl + 1)));
      rest.erase(0, nl + 1);
    }
    first = false;
  }
  return s;
}

class ExtractCmdRun : public testing::TempDirTest {};

TEST_F(ExtractCmdRun, SuccessfulRunDrawsClearsAndEndsWithOneNewline) {
  ArchiveBuilder b;
  b.Dir("top");
  for (int i = 0; i < 40; ++i) b.File("top/f" + std::to_string(i)).Gzip("content " + std::to_string(i));
  b.File("../evil").Stored("x").Symlink("top/link", "f1").End();
  b.WriteTo(P("a.var"));

  auto r = RunProgram({"extract", "a.var", "-p", "out"}, {.cwd = Dir().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.err.rfind(kFirstLine, 0), 0u) << r.err;
  Stream s = parse(r.err);
  ASSERT_EQ(s.problem, "") << r.err;
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.lastCount, "43");
  EXPECT_EQ(s.descriptions.back(), "out/top/link");
  EXPECT_EQ(s.logLines, std::vector<std::string>{"skipping entry outside the destination: out/../evil\n"});
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);

  testing::ExpectFile(P("out/top/f39"), "content 39", 0644);
  testing::ExpectSymlink(P("out/top/link"), "f1");
  testing::ExpectMissing(P("evil"));
}

TEST_F(ExtractCmdRun, EmptyArchiveShowsTheFirstAndFinalLines) {
  testing::WriteFile(P("empty.var"), "");
  auto r = RunProgram({"extract", "empty.var", "-p", "out"}, {.cwd = Dir().string()});
  EXPECT_EQ(r.status, 0);
  // Completion within 100 ms shows the first frame, else the second.
  std::string clear = "\r" + std::string(23, ' ') + "\r";
  std::string tail = "  (0/-, 0 it/hr) [0s] \n";
  std::string first = kFirstLine + clear + "\r\xe2\xa0\x8b" + tail;
  std::string second = kFirstLine + clear + "\r\xe2\xa0\x99" + tail;
  EXPECT_TRUE(r.err == first || r.err == second) << r.err;
  testing::ExpectMissing(P("out"));
}

TEST_F(ExtractCmdRun, FailuresBeforeAndAfterTheDisplayStarts) {
  auto missing = RunProgram({"extract", "nope.var"}, {.cwd = Dir().string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(StripLogPrefixes(missing.err), "varch: error : open nope.var: no such file or directory\n");
  EXPECT_EQ(missing.err.find('\r'), std::string::npos);

  // A directory opens but cannot be read: the first line, then the fatal
  // line on the same console line.
  std::filesystem::create_directory(P("dir.var"));
  auto notArchive = RunProgram({"extract", "dir.var"}, {.cwd = Dir().string()});
  EXPECT_EQ(notArchive.status, 1);
  ASSERT_EQ(notArchive.err.rfind(kFirstLine, 0), 0u) << notArchive.err;
  std::string rest = notArchive.err.substr(sizeof kFirstLine - 1);
  EXPECT_TRUE(std::regex_search(rest, kLogPrefix)) << rest;
  EXPECT_EQ(StripLogPrefixes(rest), "dir.var is not a VArchive\n");
}

TEST_F(ExtractCmdRun, ExtractErrorEndsWithoutFinalLine) {
  testing::WriteFile(P("cut.var"), testing::WorkedExample().substr(0, 112));
  auto r = RunProgram({"extract", "cut.var", "-p", "out"}, {.cwd = Dir().string()});
  EXPECT_EQ(r.status, 1);
  Stream s = parse(r.err);
  ASSERT_EQ(s.problem, "") << r.err;
  EXPECT_FALSE(s.finished);
  EXPECT_EQ(s.logLines, (std::vector<std::string>{"error reading bloc  unexpected EOF\n",
                                                  "Error : Extract() unexpected EOF\n"}));
  EXPECT_EQ(r.err.back(), '\n');
  testing::ExpectDir(P("out/d"), 0755);
}

TEST_F(ExtractCmdRun, DefaultAndEmptyPathMeanTheCurrentDirectory) {
  testing::WriteFile(P("a.var"), testing::WorkedExample());
  for (std::vector<std::string> args : {std::vector<std::string>{"extract", "a.var"},
                                        std::vector<std::string>{"extract", "-p", "", "a.var"}}) {
    std::filesystem::remove_all(P("d"));
    auto r = RunProgram(args, {.cwd = Dir().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    Stream s = parse(r.err);
    ASSERT_EQ(s.problem, "") << r.err;
    EXPECT_EQ(s.descriptions.back(), "./d/a.txt");
    testing::ExpectFile(P("d/a.txt"), "hi\n", 0644);
  }
}

TEST_F(ExtractCmdRun, ControlCharactersInPathsStayOffTheTerminal) {
  ArchiveBuilder b;
  b.File("bell\x07" "and\x1b[2Jclear").Stored("x").End();
  b.WriteTo(P("a.var"));
  auto r = RunProgram({"extract", "a.var", "-p", "out"}, {.cwd = Dir().string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  Stream s = parse(r.err);
  ASSERT_EQ(s.problem, "") << r.err;
  EXPECT_EQ(s.descriptions.back(), "out/bell\\x07and\\x1b[2Jclear");
  testing::ExpectFile(P("out/bell\x07" "and\x1b[2Jclear"), "x", 0644);
}

// Started with descriptors 0, 1 and 2 closed, as some daemons and cron jobs
// do, the files the extraction opens would take those numbers and the
// progress line meant for standard error would land in one. The archive comes
// through a FIFO that stalls inside the file's data block, so the timer
// redraws while the output file is open.
TEST_F(ExtractCmdRun, ClosedStandardStreamsKeepTheProgressOutOfFiles) {
  std::string content;
  for (int i = 0; i < 300; ++i) content += "line " + std::to_string(i) + "\n";
  ArchiveBuilder b;
  b.File("f").Stored(content).End();
  const std::string& bytes = b.Bytes();
  size_t cut = (b.BlockStarts()[1] + b.BlockStarts()[2]) / 2;  // inside the payload
  std::string fifo = P("a.var");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  std::vector<std::string> words = {testing::Binary(), "extract", fifo, "-p", P("out")};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(0);
    close(1);
    close(2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Waits for the child to open its end, without hanging should it never.
  int w = -1;
  for (int i = 0; i < 500 && w < 0; ++i) {
    w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool wrote = false;
  if (w >= 0) {
    fcntl(w, F_SETFL, 0);
    // A child that died early must fail the test, not kill it with SIGPIPE.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    wrote = write(w, bytes.data(), cut) == static_cast<ssize_t>(cut);
    // Once the file is there the child waits for the rest of its block with
    // the file open; three timer ticks then fall into the stall.
    for (int i = 0; i < 500 && !std::filesystem::exists(P("out/f")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    wrote = wrote && write(w, bytes.data() + cut, bytes.size() - cut) == static_cast<ssize_t>(bytes.size() - cut);
    close(w);
    sigaction(SIGPIPE, &old, nullptr);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_GE(w, 0) << "the program never opened the archive";
  EXPECT_TRUE(wrote);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0);
  testing::ExpectFile(P("out/f"), content, 0644);
}

}  // namespace
}  // namespace vx::cmd
