#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/archive_builder.h"
#include "support/extract.h"
#include "support/ci.h"
#include "support/fs_expect.h"
#include "support/run.h"
#include "support/tempdir.h"
#include "format/reader.h"
#include "format/source.h"

namespace vx::varchive {
namespace {

// Descriptors for the run with few handles: the sanitizers' runtime reads
// memory through a pipe of its own, and needs a few more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr rlim_t kFewHandles = 48;
#else
constexpr rlim_t kFewHandles = 32;
#endif

using vx::testing::ArchiveBuilder;
using vx::testing::ExpectDir;
using vx::testing::ExpectFile;
using vx::testing::ExpectMissing;
using vx::testing::ExpectSymlink;
using vx::testing::ReadFile;
using vx::testing::StripLogPrefixes;
using vx::testing::TimesOf;
using vx::testing::WriteFile;

std::string skipped(const std::string& path) { return "skipping entry outside the destination: " + path + "\n"; }

void Mkdir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }
void Symlink(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

struct Extracted {
  Error err;
  std::vector<std::string> progress;
  std::string log;  // standard error without the date prefixes
};

// Each test runs inside its own temporary directory, with a known creation
// mask, so that paths and modes in the expectations are short and exact.
class ExtractTest : public vx::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    oldMask_ = umask(022);
    cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(chdir(Dir().c_str()), 0);
  }
  void TearDown() override {
    if (fchdir(cwd_) != 0) ADD_FAILURE() << "cannot return to the starting directory";
    close(cwd_);
    umask(oldMask_);
    TempDirTest::TearDown();
  }

  static Extracted Extract(const std::string& archive, const std::string& dest = "out/",
                     const std::function<void(const std::string&)>& onProgress = {}) {
    BytesSource src(archive);
    auto reader = NewVArchiveReader(src);
    Extracted run;
    ::testing::internal::CaptureStderr();
    run.err = vx::testing::ExtractLogged(*reader, dest, [&](const std::string& p) {
      run.progress.push_back(p);
      if (onProgress) onProgress(p);
    });
    run.log = StripLogPrefixes(::testing::internal::GetCapturedStderr());
    return run;
  }

  // The extraction must end the process through its fatal line, status 1;
  // what it logged is returned. It runs in a child so that this test lives on.
  static std::string ExtractFatally(const std::string& archive) {
    EXPECT_EXIT(
        {
          int fd = open("child-stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 2);
          BytesSource src(archive);
          auto reader = NewVArchiveReader(src);
          (void)vx::testing::ExtractLogged(*reader, "out/", {});
          _exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    return StripLogPrefixes(ReadFile("child-stderr"));
  }

 private:
  mode_t oldMask_ = 0;
  int cwd_ = -1;
};

TEST_F(ExtractTest, WorkedExample) {
  auto run = Extract(vx::testing::WorkedExample());
  EXPECT_FALSE(run.err) << run.err.Message();
  EXPECT_EQ(run.progress, (std::vector<std::string>{"out/d", "out/d/a.txt"}));
  EXPECT_EQ(run.log, "");
  ExpectDir("out/d", 0755);
  ExpectFile("out/d/a.txt", "hi\n", 0644);
  EXPECT_EQ(TimesOf("out/d/a.txt").mtime, 1700000000);
}

TEST_F(ExtractTest, ContentIsTheDataBlocksInOrder) {
  ArchiveBuilder b;
  b.File("f").Stored("ab").Stored("").Stored("cd").File("empty", 0600).File("big").Stored(std::string(300000, 'z'));
  auto run = Extract(b.Bytes());
  EXPECT_FALSE(run.err);
  ExpectFile("out/f", "abcd", 0644);
  ExpectFile("out/empty", "", 0600);
  ExpectFile("out/big", std::string(300000, 'z'), 0644);
}

TEST_F(ExtractTest, EndMarkerFirstCreatesNothing) {
  for (const std::string& archive : {std::string("\x09", 1), std::string()}) {
    auto run = Extract(archive);
    EXPECT_FALSE(run.err);
    EXPECT_TRUE(run.progress.empty());
    EXPECT_EQ(run.log, "");
    ExpectMissing("out");
  }
}

TEST_F(ExtractTest, PermissionArgument) {
  struct Case {
    int64_t stored;
    unsigned want;
  };
  const Case cases[] = {
      {0644, 0644},
      {0777, 0777},                   // chmod is not reduced by the creation mask
      {0100644, 0644},                // file-type bits are ignored
      {0104755, 0755},                // so is set-user-id at its POSIX place
      {0x800000 | 0755, 04755},       // bit 23: set-user-id
      {0x400000 | 0750, 02750},       // bit 22: set-group-id
      {0x100000 | 0700, 01700},       // bit 20: sticky
      {0x200000 | 0640, 0640},        // bit 21 means nothing
      {0xD00000 | 0777, 07777},
      {(int64_t{1} << 40) | 0600, 0600},  // only the low 32 bits count
      {-1, 07777},
      {0, 0},
  };
  // Owned as recorded, so that set-user-id and set-group-id stay.
  ArchiveBuilder b;
  for (size_t i = 0; i < std::size(cases); ++i) {
    b.Header({.path = "f" + std::to_string(i),
              .mode = cases[i].stored,
              .uid = static_cast<int32_t>(geteuid()),
              .gid = static_cast<int32_t>(getegid())});
  }
  auto run = Extract(b.Bytes());
  EXPECT_FALSE(run.err);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("stored mode " + vx::testing::Octal(static_cast<unsigned>(cases[i].stored)));
    ExpectFile("out/f" + std::to_string(i), "", cases[i].want);
  }
}

TEST_F(ExtractTest, DirectoriesGetTheirPermissionOnlyWhenCreated) {
  ArchiveBuilder b;
  b.Dir("a", 0700)        // creates the destination too, with the same permission
      .Dir("wide", 0777)  // less the creation mask
      .Dir("p/q", 0750)   // missing parents get the entry's permission
      .File("d/f")
      .Dir("d", 0700)  // already made as a parent: stays as it is
      .Dir("a", 0777);
  auto run = Extract(b.Bytes());
  EXPECT_FALSE(run.err);
  EXPECT_EQ(run.log, "");
  ExpectDir("out", 0700);
  ExpectDir("out/a", 0700);
  ExpectDir("out/wide", 0755);
  ExpectDir("out/p", 0750);
  ExpectDir("out/p/q", 0750);
  ExpectDir("out/d", 0755);
}

TEST_F(ExtractTest, CreationModesShowUnderAnEmptyMask) {
  umask(0);
  ArchiveBuilder b;
  b.Dir("d", 0777).Symlink("l/x", "t").File("p/q/f", 0600).U8(DataBloc).U8(5);
  auto run = Extract(b.Bytes());
  EXPECT_EQ(run.err.Message(), "unknown compression algorithm, malformed archive");
  ExpectDir("out", 0777);
  ExpectDir("out/d", 0777);
  ExpectDir("out/l", 0755);
  ExpectDir("out/p", 0755);
  ExpectDir("out/p/q", 0755);
  ExpectFile("out/p/q/f", "", 0600);  // stopped before its permission was applied
}

// A new file is spared setting its mode when it was created with it: under
// whatever creation mask holds at each extraction.
TEST_F(ExtractTest, NewFilesGetTheirModeUnderEachMask) {
  const mode_t masks[] = {022, 0, 077, 022};
  for (size_t i = 0; i < std::size(masks); ++i) {
    umask(masks[i]);
    std::string dir = "out" + std::to_string(i) + "/";
    ArchiveBuilder b;
    b.File("a", 0644).Stored("a").File("b", 0666).Stored("b").File("c", 0600).Stored("c").End();
    auto run = Extract(b.Bytes(), dir);
    EXPECT_FALSE(run.err) << run.err.Message();
    ExpectFile(dir + "a", "a", 0644);
    ExpectFile(dir + "b", "b", 0666);
    ExpectFile(dir + "c", "c", 0600);
  }
}

TEST_F(ExtractTest, MissingDestinationIsMadeForTheFirstEntry) {
  struct Case {
    const char* dest;
    std::function<void(ArchiveBuilder&)> entry;
    unsigned want;
  };
  const Case cases[] = {
      {"f/deep/", [](ArchiveBuilder& b) { b.File("x", 0600); }, 0755},
      {"l/deep/", [](ArchiveBuilder& b) { b.Symlink("x", "t"); }, 0755},
      {"d/deep/", [](ArchiveBuilder& b) { b.Dir("x", 0711); }, 0711},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    ArchiveBuilder b;
    c.entry(b);
    auto run = Extract(b.Bytes(), c.dest);
    EXPECT_FALSE(run.err);
    EXPECT_EQ(run.log, "");
    std::string dest = c.dest;
    ExpectDir(dest.substr(0, 1), c.want);
    ExpectDir(dest, c.want);
  }
  ExpectFile("f/deep/x", "", 0600);
  ExpectSymlink("l/deep/x", "t");
}

TEST_F(ExtractTest, DestinationIsAPrefix) {
  ArchiveBuilder slash;
  slash.File("/a").Stored("0");
  auto run = Extract(slash.Bytes());
  EXPECT_EQ(run.progress, std::vector<std::string>{"out//a"});
  ExpectFile("out/a", "0", 0644);

  ArchiveBuilder b;
  b.File("a/b").Stored("1").File("/abs").Stored("2");
  run = Extract(b.Bytes(), "out/pre-");
  EXPECT_FALSE(run.err);
  EXPECT_EQ(run.progress, (std::vector<std::string>{"out/pre-a/b", "out/pre-/abs"}));
  ExpectFile("out/pre-a/b", "1", 0644);
  ExpectFile("out/pre-/abs", "2", 0644);

  // Without any prefix an absolute path would land outside the working
  // directory; it is skipped.
  ArchiveBuilder abs;
  abs.File(Dir().string() + "/escaped").Stored("x").File("here").Stored("y");
  run = Extract(abs.Bytes(), "");
  EXPECT_EQ(run.log, skipped(Dir().string() + "/escaped"));
  ExpectMissing("escaped");
  ExpectFile("here", "y", 0644);
}

TEST_F(ExtractTest, Times) {
  const int64_t cases[] = {0, -1, -31536000, 1700000000};
  ArchiveBuilder b;
  for (int64_t t : cases) b.Header({.kind = TypeReg, .path = "t" + std::to_string(t), .mtime = t}).Stored("x");
  b.Header({.kind = TypeReg, .path = "max", .mtime = std::numeric_limits<int64_t>::max()});
  b.Header({.kind = TypeReg, .path = "min", .mtime = std::numeric_limits<int64_t>::min()});
  auto run = Extract(b.Bytes());
  EXPECT_FALSE(run.err) << run.err.Message();
  for (int64_t t : cases) {
    auto got = TimesOf("out/t" + std::to_string(t));
    EXPECT_EQ(got.mtime, t);
    EXPECT_EQ(got.atime, t);
  }
  // Beyond what the file system holds: the nearest instant it does, never a
  // wrapped one.
  auto max = TimesOf("out/max");
  EXPECT_GE(max.mtime, int64_t{std::numeric_limits<int32_t>::max()});
  EXPECT_EQ(max.atime, max.mtime);
  auto min = TimesOf("out/min");
  EXPECT_LE(min.mtime, int64_t{std::numeric_limits<int32_t>::min()});
  EXPECT_EQ(min.atime, min.mtime);
}

// Rewritten with its mode set, also the mode a new file gets anyway (0644
// under this test's creation mask), which a new file is spared setting.
TEST_F(ExtractTest, ExistingFileIsRewritten) {
  Mkdir("out");
  for (const char* name : {"out/f", "out/g"}) {
    WriteFile(name, "a much longer old content");
    chmod(name, 0600);
  }
  ArchiveBuilder b;
  b.File("f", 0640).Stored("new");
  b.File("g", 0644).Stored("new");
  b.File("h", 0644).Stored("new");
  auto run = Extract(b.Bytes());
  EXPECT_FALSE(run.err);
  EXPECT_EQ(run.log, "");
  ExpectFile("out/f", "new", 0640);
  ExpectFile("out/g", "new", 0644);
  ExpectFile("out/h", "new", 0644);
}

TEST_F(ExtractTest, DataBlocksAfterADirectoryOrLinkArePassedOver) {
  ArchiveBuilder b;
  b.Dir("d").Stored("junk").Data(GzipCompression, "not gzip at all");
  b.Symlink("l", "t").Stored("junk").Data(Lz4Compression, "nor lz4");
  b.File("f").Stored("x");
  auto run = Extract(b.Bytes());
  EXPECT_FALSE(run.err) << run.err.Message();
  EXPECT_EQ(run.log, "");
  ExpectDir("out/d", 0755);
  ExpectSymlink("out/l", "t");
  ExpectFile("out/f", "x", 0644);
  ExpectMissing("out/d/junk");
}

TEST_F(ExtractTest, ProgressComesFirstForEveryEntry) {
  Mkdir("out");
  Mkdir("out/taken");
  ArchiveBuilder b;
  b.Dir("d").File("d/f").Stored("x").Symlink("l", "t").File("../x").File("taken").Stored("y").File("g");
  std::vector<bool> existedBefore;
  auto run = Extract(b.Bytes(), "out/", [&](const std::string& p) {
    struct stat st;
    existedBefore.push_back(lstat(p.c_str(), &st) == 0);
  });
  EXPECT_FALSE(run.err);
  EXPECT_EQ(run.progress,
            (std::vector<std::string>{"out/d", "out/d/f", "out/l", "out/../x", "out/taken", "out/g"}));
  EXPECT_EQ(existedBefore, (std::vector<bool>{false, false, false, false, true, false}));
  EXPECT_EQ(run.log, skipped("out/../x") + "create file err  open out/taken: is a directory\n");
}

// Entries that fail to be made are logged and the extraction goes on. Each
// case ends with a file "next" that must still be extracted.
struct LoggedCase {
  const char* name;
  std::function<void(ArchiveBuilder&)> entries;
  std::string log;
};

void PrintTo(const LoggedCase& c, std::ostream* os) { *os << c.name; }

class LoggedFailure : public ExtractTest, public ::testing::WithParamInterface<LoggedCase> {};

TEST_P(LoggedFailure, IsLoggedAndTheExtractionGoesOn) {
  Mkdir("out");
  Mkdir("out/d");
  WriteFile("out/f", "keep");
  ArchiveBuilder b;
  GetParam().entries(b);
  b.File("next").Stored("n");
  auto run = Extract(b.Bytes());
  EXPECT_FALSE(run.err) << run.err.Message();
  EXPECT_EQ(run.log, GetParam().log);
  ExpectFile("out/next", "n", 0644);
  ExpectFile("out/f", "keep", 0644);
  ExpectDir("out/d", 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Extract, LoggedFailure,
    ::testing::Values(
        LoggedCase{"FileOverDirectory", [](ArchiveBuilder& b) { b.File("d").Stored("lost"); },
                   "create file err  open out/d: is a directory\n"},
        LoggedCase{"DirectoryOverFile", [](ArchiveBuilder& b) { b.Dir("f"); }, "mkdir out/f: not a directory\n"},
        LoggedCase{"DirectoryBelowFile", [](ArchiveBuilder& b) { b.Dir("f/sub/deeper"); },
                   "mkdir out/f: not a directory\n"},
        LoggedCase{"LinkOverFile", [](ArchiveBuilder& b) { b.Symlink("f", "t"); }, "symlink t out/f: file exists\n"},
        LoggedCase{"LinkOverDirectory", [](ArchiveBuilder& b) { b.Symlink("d", "t"); },
                   "symlink t out/d: file exists\n"},
        LoggedCase{"LinkBelowFile", [](ArchiveBuilder& b) { b.Symlink("f/l", "t"); },
                   "mkdir out/f: not a directory\n"},
        LoggedCase{"LinkTwice", [](ArchiveBuilder& b) { b.Symlink("l", "t").Symlink("l", "u"); },
                   "symlink u out/l: file exists\n"},
        LoggedCase{"NulInFileName", [](ArchiveBuilder& b) { b.File(std::string("x\0y", 3)).Stored("lost"); },
                   "create file err  open out/x\\x00y: invalid argument\n"},
        LoggedCase{"NulInDirectoryName", [](ArchiveBuilder& b) { b.Dir(std::string("d\0e", 3)); },
                   "mkdir out/d\\x00e: invalid argument\n"},
        LoggedCase{"NulInLinkName", [](ArchiveBuilder& b) { b.Symlink(std::string("l\0k", 3), "t"); },
                   "symlink t out/l\\x00k: invalid argument\n"},
        LoggedCase{"NulInLinkTarget", [](ArchiveBuilder& b) { b.Symlink("l", std::string("t\0u", 3)); },
                   "symlink t\\x00u out/l: invalid argument\n"},
        LoggedCase{"NulInLinkDirectory", [](ArchiveBuilder& b) { b.Symlink(std::string("p\0/l", 4), "t"); },
                   "mkdir out/p\\x00: invalid argument\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractTest, ParentThatCannotBeMadeIsFatal) {
  struct Case {
    const char* name;
    std::function<void()> before;
    std::string entry;
    std::string log;
  };
  const Case cases[] = {
      {"parent is a file", [] { WriteFile("out/f", "keep"); }, "f/x",
       "Error while creating directory : mkdir out/f: not a directory\n"},
      {"deeper parent below a file", [] { WriteFile("out/f", "keep"); }, "f/y/x",
       "Error while creating directory : mkdir out/f: not a directory\n"},
      {"NUL in a parent", [] {}, std::string("p\0q/x", 5),
       "Error while creating directory : mkdir out/p\\x00q: invalid argument\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("out");
    Mkdir("out");
    c.before();
    ArchiveBuilder b;
    b.File("first").Stored("1").File(c.entry).Stored("2").File("after").Stored("3");
    EXPECT_EQ(ExtractFatally(b.Bytes()), c.log);
    ExpectFile("out/first", "1", 0644);  // what was extracted stays
    ExpectMissing("out/after");
  }
}

TEST_F(ExtractTest, DestinationThatIsAFileIsFatal) {
  WriteFile("out", "keep");
  ArchiveBuilder b;
  b.File("a").Stored("1");
  EXPECT_EQ(ExtractFatally(b.Bytes()), "Error while creating directory : mkdir out: not a directory\n");
  ExpectFile("out", "keep", 0644);
}

TEST_F(ExtractTest, DataBlockFailureEndsTheExtraction) {
  struct Case {
    const char* name;
    std::function<void(ArchiveBuilder&)> blocks;
    std::string error;
    std::string content;  // of f, as far as it got
  };
  const Case cases[] = {
      {"cut payload", [](ArchiveBuilder& b) { b.Stored("ab").DataWithLength(NoCompression, 1000, "abc"); },
       "unexpected EOF", "ab"},
      {"unknown compression", [](ArchiveBuilder& b) { b.Stored("ab").U8(DataBloc).U8(5).U32(0); },
       "unknown compression algorithm, malformed archive", "ab"},
      {"bad gzip", [](ArchiveBuilder& b) { b.Data(GzipCompression, "not gzip"); }, "gzip decompression failed",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveBuilder b;
    b.File("f", 0600);
    c.blocks(b);
    b.File("after").Stored("x");
    auto run = Extract(b.Bytes());
    EXPECT_EQ(run.err.Message(), c.error);
    EXPECT_EQ(run.log, "error reading bloc  " + c.error + "\n");
    // Neither permission nor times are applied: created with its own
    // bits, never more open than its entry.
    ExpectFile("out/f", c.content, 0600);
    ExpectMissing("out/after");
  }
}

// Stored payloads read from an archive file: what the read buffer holds is
// written from it, the rest copied by the kernel or, with that off, read and
// written; both give the content. A payload the file does not hold whole is
// the cut it always was.
TEST_F(ExtractTest, StoredPayloadsFromAFileCopiedOrReadAlike) {
  auto noise = [](size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
    return s;
  };
  const uint32_t edge = BlockParser::kCopyInKernel;
  ArchiveBuilder b;
  b.File("small").Stored("abc");
  b.File("edge").Stored(noise(edge, 1));
  // Crosses the 256 KiB read buffer several times, from odd offsets.
  b.File("big").Stored(noise(3 << 20, 2)).Stored(noise(edge + 1, 3)).Stored("z").Stored(noise(edge - 1, 4));
  b.File("cut").Stored(noise(100, 5)).DataWithLength(NoCompression, 1 << 20, noise(300000, 6));
  WriteFile("a.var", b.Bytes());
  for (bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "copy_file_range" : "plain copy");
    FdSource::AllowKernelCopy(kernel);
    int fd = open("a.var", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FdSource src(fd, "a.var");
    auto reader = NewVArchiveReader(src);
    std::string dest = kernel ? "k/" : "p/";
    ::testing::internal::CaptureStderr();
    Error err = vx::testing::ExtractLogged(*reader, dest, {});
    std::string log = StripLogPrefixes(::testing::internal::GetCapturedStderr());
    FdSource::AllowKernelCopy(true);
    close(fd);
    EXPECT_EQ(err.Message(), "unexpected EOF");
    EXPECT_EQ(log, "error reading bloc  unexpected EOF\n");
    EXPECT_EQ(ReadFile(dest + "small"), "abc");
    EXPECT_TRUE(ReadFile(dest + "edge") == noise(edge, 1));
    EXPECT_TRUE(ReadFile(dest + "big") == noise(3 << 20, 2) + noise(edge + 1, 3) + "z" + noise(edge - 1, 4));
    EXPECT_TRUE(ReadFile(dest + "cut") == noise(100, 5));
  }
}

// A file-size limit makes every write past it fail, as a full disk would.
TEST_F(ExtractTest, FailedWriteIsTheFilesError) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 4096;  // room for the captured log, not for the file
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ArchiveBuilder b;
  b.File("big").Stored(std::string(5000, 'x'));
  auto run = Extract(b.Bytes());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(run.err.Message(), "write out/big: file too large");
  EXPECT_EQ(run.log, "error reading bloc  write out/big: file too large\n");
}

TEST_F(ExtractTest, ReaderErrorIsReturnedWithoutALogLine) {
  ArchiveBuilder b;
  b.Dir("d").U8(HeaderBloc).U8(TypeReg).I32(5).Raw("ab");
  auto run = Extract(b.Bytes());
  EXPECT_EQ(run.err.Message(), "unexpected EOF");
  EXPECT_EQ(run.log, "");
  ExpectDir("out/d", 0755);
}

TEST_F(ExtractTest, WalkedDirectoriesAreHeldNotLookedUpAgain) {
  // Between two entries someone swaps a directory already walked for a link
  // to elsewhere. The extraction goes on in the directory it walked.
  Mkdir("outside");
  ArchiveBuilder b;
  b.File("a/1").Stored("x").File("a/2").Stored("x");
  auto run = Extract(b.Bytes(), "out/", [](const std::string& p) {
    if (p != "out/a/2") return;
    ASSERT_EQ(rename("out/a", "moved"), 0);
    Symlink("../outside", "out/a");
  });
  EXPECT_FALSE(run.err);
  ExpectFile("moved/1", "x", 0644);
  ExpectFile("moved/2", "x", 0644);
  ExpectMissing("outside/2");
}

TEST_F(ExtractTest, ManyDirectoriesWithFewHandles) {
  // More directories, side by side and nested, than the process may hold
  // open at once.
  ArchiveBuilder b;
  std::string deep;
  for (int i = 0; i < 80; ++i) {
    deep += "n" + std::to_string(i) + "/";
    b.File(deep + "f").Stored("x");
    b.File("wide" + std::to_string(i) + "/f").Stored("x");
  }
  b.File("wide0/again").Stored("x").File("n0/n1/again").Stored("x");
  EXPECT_EXIT(
      {
        int fd = open("child-stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = kFewHandles;
        setrlimit(RLIMIT_NOFILE, &lim);
        BytesSource src(b.Bytes());
        auto reader = NewVArchiveReader(src);
        _exit(vx::testing::ExtractLogged(*reader, "out/", {}) ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile("child-stderr"), "");
  deep.clear();
  for (int i = 0; i < 80; ++i) {
    deep += "n" + std::to_string(i) + "/";
    ExpectFile("out/" + deep + "f", "x", 0644);
    ExpectFile("out/wide" + std::to_string(i) + "/f", "x", 0644);
  }
  ExpectFile("out/wide0/again", "x", 0644);
  ExpectFile("out/n0/n1/again", "x", 0644);
}

}  // namespace
}  // namespace vx::varchive
