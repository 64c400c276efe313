// Hostile archives through the real binary: whatever the bytes, the program
// ends by itself with status 0 or 1, reports a cut archive as such, keeps its
// memory small whatever lengths the archive claims, and writes nothing
// outside the destination.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/extract.h"
#include "support/ci.h"
#include "support/fs_expect.h"
#include "support/run.h"
#include "support/tempdir.h"
#include "disk/disk.h"
#include "format/reader.h"
#include "format/source.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

// Runs job(0) .. job(n-1) on a few threads: the binary is spawned thousands
// of times here, and most of each run is waiting for the kernel.
void ParallelFor(size_t n, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < n;) job(i);
    });
  }
  for (auto& w : workers) w.join();
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

class Hostile : public TempDirTest {};

// A sanitized binary starts about ten times slower, and one under qemu-user
// too; there each cut is tried by one of the two commands, and each offset
// gets one of the changed values, in turn, to keep the run within its time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(UNVARCH_EMULATED)
constexpr bool kThorough = false;
#else
constexpr bool kThorough = true;
#endif

// The program's own peak memory (RunProgram measures it alone): extraction
// stays under 16 MiB and listing under 8 MiB, whatever the archive claims
// and however large its blocks. Under a sanitizer the runtime adds its own.
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's takes about 29 MiB, and it holds freed blocks in
// quarantine, up to 256 MiB by default: the figure would tell how much the
// program freed, not what it holds. The runs started here keep 4 MiB (with
// 16, paths of a thousand sizes, each freed at once, took 78 MiB at any
// depth).
[[maybe_unused]] const bool kQuarantineCapped = [] {
  const char* was = std::getenv("ASAN_OPTIONS");
  std::string opts = was != nullptr && *was != '\0' ? std::string(was) + ":" : "";
  return setenv("ASAN_OPTIONS", (opts + "quarantine_size_mb=4").c_str(), 1) == 0;
}();
constexpr long kExtractKiB = 64 * 1024, kListKiB = 40 * 1024;
#elif defined(__SANITIZE_THREAD__)
// ThreadSanitizer's takes about 11 MiB, and its shadow adds up to four
// times what the program touches.
constexpr long kExtractKiB = 80 * 1024, kListKiB = 24 * 1024;
#else
constexpr long kExtractKiB = 16 * 1024, kListKiB = 8 * 1024;
#endif
#if defined(UNVARCH_EMULATED)
// Under qemu-user the peak is the emulator's: its own memory and the code it
// translated come on top of the program's. What `--help` peaks at there
// (about 17 MiB) stands for that part and is added to each bound.
long EmulatorKiB() {
  static const long kib = RunProgram({"--help"}).maxRssKiB;
  return kib;
}
#else
constexpr long EmulatorKiB() { return 0; }
#endif

// A cut archive is complete only where a block type is expected; a cut
// anywhere inside a block is "unexpected EOF", for the listing (which skips
// payloads) and for the extraction (which decodes them).
TEST_F(Hostile, CutAtEveryOffset) {
  ArchiveBuilder b = SmallArchive();
  const std::string& bytes = b.Bytes();
  std::set<size_t> complete(b.BlockStarts().begin(), b.BlockStarts().end());
  complete.insert(bytes.size());
  for (size_t n = 0; n <= bytes.size(); ++n) WriteFile(P("cut" + std::to_string(n)), bytes.substr(0, n));

  struct Run {
    size_t cut;
    bool extract;
  };
  std::vector<Run> runs;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    if (kThorough || n % 2 == 0) runs.push_back({n, false});
    if (kThorough || n % 2 == 1) runs.push_back({n, true});
  }
  std::vector<RunResult> got(runs.size());
  ParallelFor(runs.size(), [&](size_t i) {
    std::string name = "cut" + std::to_string(runs[i].cut);
    got[i] = runs[i].extract
                 ? RunProgram({"extract", name, "-p", "out" + std::to_string(i)}, {.cwd = Dir().string()})
                 : RunProgram({"list", name}, {.cwd = Dir().string()});
  });
  for (size_t i = 0; i < runs.size(); ++i) {
    const RunResult& r = got[i];
    size_t n = runs[i].cut;
    std::string what = std::string(runs[i].extract ? "extract" : "list") + ", cut at " + std::to_string(n);
    ASSERT_EQ(r.signal, 0) << what;
    if (complete.count(n)) {
      EXPECT_EQ(r.status, 0) << what << " (a block boundary): " << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << what;
      std::string lead = runs[i].extract ? "Error : Extract() " : "Error : List() ";
      EXPECT_TRUE(StripLogPrefixes(r.err).ends_with(lead + "unexpected EOF\n")) << what << ": " << r.err;
    }
  }
  // The full archive lists every entry.
  EXPECT_EQ(RunProgram({"list", "cut" + std::to_string(bytes.size())}, {.cwd = Dir().string()}).out,
            "[DIR]\t s\n[FILE]\t s/g\n[FILE]\t s/l\n[FILE]\t s/t\n[LINK]\t s/k\n"
            "TOTAL :\n3\tFILES\n1\tDIRECTORIES\n1\tLINKS\n");
}

// Every byte changed to a few other values: the extraction ends by itself,
// with status 0, or 1 and one of its fatal lines, and creates nothing beside
// its destination.
TEST_F(Hostile, EveryByteChanged) {
  const std::string bytes = SmallArchive().Bytes();
  struct Mutant {
    size_t at;
    uint8_t value;
  };
  std::vector<Mutant> mutants;
  for (size_t at = 0; at < bytes.size(); ++at) {
    auto was = static_cast<uint8_t>(bytes[at]);
    uint8_t values[] = {0x00, 0xff, static_cast<uint8_t>(was ^ 0x80)};
    for (size_t k = 0; k < 3; ++k) {
      uint8_t v = values[(at + k) % 3];
      if (v == was) continue;
      mutants.push_back({at, v});
      if (!kThorough) break;
    }
  }
  std::vector<RunResult> got(mutants.size());
  ParallelFor(mutants.size(), [&](size_t i) {
    std::string dir = P("m" + std::to_string(i));
    fs::create_directory(dir);
    std::string m = bytes;
    m[mutants[i].at] = static_cast<char>(mutants[i].value);
    WriteFile(dir + "/a.var", m);
    got[i] = RunProgram({"extract", "a.var", "-p", "out"}, {.cwd = dir});
  });
  for (size_t i = 0; i < mutants.size(); ++i) {
    const RunResult& r = got[i];
    std::string what = "byte " + std::to_string(mutants[i].at) + " = " + std::to_string(mutants[i].value);
    ASSERT_EQ(r.signal, 0) << what;
    ASSERT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status;
    if (r.status == 1) {
      std::string last = LastLine(StripLogPrefixes(r.err));
      EXPECT_TRUE(last.find("Error : Extract() ") != std::string::npos ||
                  last.find("Error while creating directory : ") != std::string::npos)
          << what << ": " << r.err;
    }
    std::set<std::string> beside = Entries(P("m" + std::to_string(i)));
    beside.erase("a.var");
    beside.erase("out");
    EXPECT_TRUE(beside.empty()) << what << ": created " << *beside.begin();
  }
}

// Lengths that claim far more than the archive holds: a 2 GiB path or link
// target, a 4 GiB payload of each code. Read from a file and from a pipe,
// listed and extracted: "unexpected EOF" at once, in little memory.
TEST_F(Hostile, LyingLengths) {
  const std::string tail(100, 'x');
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"2 GiB path", ArchiveBuilder().U8(0).U8(0).I32(INT32_MAX).Raw(tail).Bytes()},
      {"2 GiB link target",
       ArchiveBuilder().U8(0).U8(2).Str("l").I64(0777).I64(0).I32(0).I32(0).I64(0).I64(0).I32(INT32_MAX).Raw(tail).Bytes()},
      {"4 GiB gzip payload", ArchiveBuilder().File("f").DataWithLength(0, UINT32_MAX, GzipMember(tail)).Bytes()},
      {"4 GiB lz4 payload", ArchiveBuilder().File("f").DataWithLength(1, UINT32_MAX, Lz4Frame(tail)).Bytes()},
      {"4 GiB stored payload", ArchiveBuilder().File("f").DataWithLength(9, UINT32_MAX, tail).Bytes()},
  };
  struct Run {
    std::string what;
    std::vector<std::string> args;
    std::string stdinBytes;
    std::string lead;
    long maxKiB;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string file = "lie" + std::to_string(i) + ".var";
    WriteFile(P(file), cases[i].bytes);
    for (bool pipe : {false, true}) {
      std::string from = pipe ? "/dev/stdin" : file;
      std::string input = pipe ? cases[i].bytes : "";
      std::string how = cases[i].name + (pipe ? " from a pipe" : " from a file");
      runs.push_back({"list " + how, {"list", from}, input, "Error : List() ", kListKiB + EmulatorKiB()});
      runs.push_back({"extract " + how, {"extract", from, "-p", "out" + std::to_string(runs.size())}, input,
                      "Error : Extract() ", kExtractKiB + EmulatorKiB()});
    }
  }
  std::vector<RunResult> got(runs.size());
  ParallelFor(runs.size(), [&](size_t i) {
    got[i] = RunProgram(runs[i].args, {.cwd = Dir().string(), .input = runs[i].stdinBytes});
  });
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(got[i].status, 1) << runs[i].what << ": " << got[i].err;
    EXPECT_TRUE(StripLogPrefixes(got[i].err).ends_with(runs[i].lead + "unexpected EOF\n"))
        << runs[i].what << ": " << got[i].err;
    EXPECT_LT(got[i].maxRssKiB, runs[i].maxKiB) << runs[i].what;
  }
}

// Paths deep enough that any cost per directory that grows with the path
// turns quadratic: minutes of directory walks and, for the climb back,
// gigabytes. The walks are counted (directory handles opened, in this
// process), so that a loaded machine cannot make the test pass or fail:
// doubling the depth may at most about double them. The deepest archives then
// go through the binary, in bounded memory.
TEST_F(Hostile, DeepPathsInLinearCost) {
  auto repeat = [](std::string_view part, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += part;
    return s;
  };
  struct Shape {
    std::string name;
    std::function<std::string(int n)> bytes;
    std::function<int(int n)> levels;  // the chain of directories a it makes
    bool file;                         // with f, content "f\n", at its end
    int deep;                          // n of the run through the binary
  } shapes[] = {
      {"2n directories", [&](int n) { return ArchiveBuilder().Dir(repeat("a/", 2 * n)).End().Bytes(); },
       [](int n) { return 2 * n; }, false, 20000},
      {"n down, n up",
       [&](int n) {
         return ArchiveBuilder().File(repeat("a/", n) + repeat("../", n) + "f").Stored("f\n").End().Bytes();
       },
       [](int) { return 0; }, true, 20000},
      {"n times two down and one up, over n that exist",
       [&](int n) {
         ArchiveBuilder b;
         b.Dir(repeat("a/", n)).File("a/" + repeat("a/a/../", n) + "f").Stored("f\n");
         return b.End().Bytes();
       },
       [](int n) { return n + 1; }, true, 20000},
      // More levels than the handles the extraction keeps: each entry goes
      // on from where the last one ended, not from the destination. The
      // paths alone grow with the square of the depth: fewer levels.
      {"a file at each of n levels",
       [&](int n) {
         ArchiveBuilder b;
         for (int i = 1; i <= n; ++i) b.File(repeat("a/", i) + "f").Stored("f\n");
         return b.End().Bytes();
       },
       [](int n) { return n; }, true, 4000},
  };
  // Tens of thousands of directories are made and removed much faster in
  // memory than on a journalled disk.
  std::string base = P("deep-XXXXXX");
  if (fs::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0) base = "/dev/shm/unvarch-deep-XXXXXX";
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  int runs = 0;
  auto expectFile = [&](const std::string& out, const Shape& c, int n, const std::string& what) {
    if (!c.file) return;
    int depth = c.levels(n);
    // Deeper than a path can name: walked down one directory at a time.
    int fd = open(out.c_str(), O_PATH | O_DIRECTORY);
    for (int d = 0; d < depth && fd >= 0; ++d) {
      int next = openat(fd, "a", O_PATH | O_DIRECTORY | O_NOFOLLOW);
      close(fd);
      fd = next;
    }
    int f = fd < 0 ? -1 : openat(fd, "f", O_RDONLY);
    char buf[4] = {};
    EXPECT_TRUE(f >= 0 && read(f, buf, sizeof buf) == 2 && std::string_view(buf, 2) == "f\n") << what;
    if (f >= 0) close(f);
    if (fd >= 0) close(fd);
  };

  // Counted first, in a lambda that a failure leaves: after a quadratic
  // walk the runs below would take minutes. The directory is removed anyway.
  constexpr int kN = 1000;  // well past the handles kept
  [&] {
    for (const Shape& c : shapes) {
      uint64_t opened[2] = {};
      for (int k = 0; k < 2; ++k) {
        int n = kN << k;
        std::string bytes = c.bytes(n);
        std::string out = base + "/out" + std::to_string(runs++);
        varchive::BytesSource src(bytes);
        uint64_t before = varchive::disk::DirsOpened();
        Error err = vx::testing::ExtractLogged(*varchive::NewVArchiveReader(src), out + "/", [](const std::string&) {});
        opened[k] = varchive::disk::DirsOpened() - before;
        std::string what = c.name + ", n = " + std::to_string(n);
        ASSERT_FALSE(err) << what << ": " << err.Message();
        expectFile(out, c, n, what);
      }
      // Every directory made is walked into at least once.
      EXPECT_GE(opened[0], static_cast<uint64_t>(c.levels(kN))) << c.name;
      ASSERT_LE(opened[1], opened[0] * 9 / 4) << c.name << ": " << opened[0] << " directories opened for n = " << kN
                                              << ", " << opened[1] << " for twice that";
    }
  }();

  for (const Shape& c : shapes) {
    if (HasFatalFailure()) break;
    WriteFile(P("deep.var"), c.bytes(c.deep));
    std::string out = base + "/out" + std::to_string(runs++);
    RunResult r = RunProgram({"extract", P("deep.var"), "-p", out});
    std::string what = c.name + ", n = " + std::to_string(c.deep);
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_LT(r.maxRssKiB, kExtractKiB + EmulatorKiB()) << what;
    expectFile(out, c, c.deep, what);
  }
  // Deeper than a path can name: removed by a tool that walks by handles.
  EXPECT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
}

// deflate data of n zero bytes in one gzip member, made a piece at a time.
std::string GzipZeros(size_t n) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string in(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  for (size_t left = n;;) {
    size_t k = std::min(left, in.size());
    left -= k;
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(k);
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int ret;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      ret = deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
    if (left == 0 && ret == Z_STREAM_END) break;
  }
  deflateEnd(&zs);
  return out;
}

// A fatal error while blocks are being decoded ahead on the worker thread:
// the process ends with its fatal line and status 1, never a crash, however
// far the worker got.
TEST_F(Hostile, FatalErrorWhileDecodingAhead) {
  ArchiveBuilder a;
  for (int i = 0; i < 40; ++i) {
    a.File("f" + std::to_string(i));
    for (int b = 0; b < 2; ++b) a.Gzip(std::string(200000, static_cast<char>('a' + (i + b) % 26)));
  }
  a.File("f0/under").Gzip("content").End();  // f0 is a file: no directory there
  a.WriteTo(P("a.var"));
  for (int round = 0; round < 5; ++round) {
    std::string out = "out" + std::to_string(round);
    RunResult r = RunProgram({"extract", "a.var", "-p", out}, {.cwd = Dir().string()});
    EXPECT_EQ(r.signal, 0) << round;
    EXPECT_EQ(r.status, 1) << round;
    EXPECT_NE(LastLine(StripLogPrefixes(r.err)).find("Error while creating directory : mkdir " + out + "/f0: not a directory"),
              std::string::npos)
        << r.err;
  }
}

// A payload that expands a thousandfold is decoded in pieces: memory stays
// far below the size of what it expands to.
TEST_F(Hostile, GzipBombDecodedInBoundedMemory) {
  constexpr size_t kExpanded = size_t{200} << 20;
  std::string bomb = GzipZeros(kExpanded);
  ASSERT_LT(bomb.size() * 1000, kExpanded);
  ArchiveBuilder().File("zeros.bin").Data(0, bomb).End().WriteTo(P("bomb.var"));
  RunResult r = RunProgram({"extract", "bomb.var", "-p", "out"}, {.cwd = Dir().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(P("out/zeros.bin")), kExpanded);
  EXPECT_LT(r.maxRssKiB, kExtractKiB + EmulatorKiB());
}

// Blocks as large as each format allows, several after one another, so
// that decoding ahead meets them too: the content is whole, and memory stays
// far below what the blocks decode to.
TEST_F(Hostile, LargeBlocksInBoundedMemory) {
  const std::string noise = vx::testing::Noise(4 << 20);
  const std::string zeros(8 << 20, '\0');
  vx::testing::Lz4Prefs big{.blockSizeId = 7, .contentChecksum = true};
  struct Case {
    std::string name;
    size_t size;
    std::function<void(ArchiveBuilder&)> block;
  } cases[] = {
      {"gzip blocks of 8 MiB of zeros", zeros.size(), [&](ArchiveBuilder& a) { a.Data(0, GzipZeros(zeros.size())); }},
      {"gzip blocks of 4 MiB of noise", noise.size(), [&](ArchiveBuilder& a) { a.Gzip(noise); }},
      {"LZ4 frames of 4 MiB blocks of zeros", zeros.size(),
       [&](ArchiveBuilder& a) { a.Data(1, vx::testing::Lz4FrameWith(zeros, big)); }},
      {"LZ4 frames of 4 MiB blocks of noise", noise.size(),
       [&](ArchiveBuilder& a) { a.Data(1, vx::testing::Lz4FrameWith(noise, big)); }},
      {"legacy LZ4 of 8 MiB blocks", zeros.size(),
       [&](ArchiveBuilder& a) { a.Data(1, vx::testing::Lz4LegacyFrame(zeros)); }},
  };
  for (const Case& c : cases) {
    ArchiveBuilder a(P("big.var"));
    for (int f = 0; f < 3; ++f) {
      a.File("f" + std::to_string(f));
      for (int b = 0; b < 3; ++b) c.block(a);
    }
    a.End().Finish();
    RunResult r = RunProgram({"extract", "big.var", "-p", "out"}, {.cwd = Dir().string()});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    for (int f = 0; f < 3; ++f) EXPECT_EQ(fs::file_size(P("out/f" + std::to_string(f))), 3 * c.size) << c.name;
    EXPECT_LT(r.maxRssKiB, kExtractKiB + EmulatorKiB()) << c.name;
    fs::remove_all(P("out"));
  }
}

// Links planted in the destination before the extraction, leading outside:
// entries that would go through them, or write onto them, are skipped, and
// nothing outside changes.
TEST_F(Hostile, PlantedLinksInDestination) {
  fs::create_directories(P("outside/dir"));
  WriteFile(P("outside/victim"), "keep");
  fs::create_directories(P("out"));
  fs::create_directory_symlink("../outside", P("out/evil"));
  fs::create_symlink("../outside/victim", P("out/victimlink"));

  const char* skippedPaths[] = {"evil/x", "evil/dir/x", "n/../evil/y", "evil/../victimlink", "victimlink"};
  ArchiveBuilder b;
  for (const char* p : skippedPaths) b.File(p, 0777).Stored("written through a link");
  b.Dir("evil/sub").Dir("evil/dir/sub").Symlink("evil/l", "victim").File("inside").Stored("in\n").End();
  b.WriteTo(P("a.var"));

  RunResult r = RunProgram({"extract", "a.var", "-p", "out"}, {.cwd = Dir().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string err = StripLogPrefixes(r.err);
  for (std::string p : {"evil/x", "evil/dir/x", "n/../evil/y", "evil/../victimlink", "victimlink", "evil/sub",
                        "evil/dir/sub", "evil/l"}) {
    EXPECT_NE(err.find("skipping entry outside the destination: out/" + p + "\n"), std::string::npos)
        << p << "\n" << err;
  }
  ExpectFile(P("out/inside"), "in\n", 0644);
  EXPECT_EQ(Entries(P("outside")), (std::set<std::string>{"dir", "victim"}));
  EXPECT_TRUE(Entries(P("outside/dir")).empty());
  ExpectFile(P("outside/victim"), "keep", 0644);
  ExpectSymlink(P("out/evil"), "../outside");
  ExpectSymlink(P("out/victimlink"), "../outside/victim");
}

// A 1 MiB tmpfs as the destination's file system, in a mount namespace of
// the test's own where the system allows it.
class FullDisk : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directory(P("full"));
    // A private namespace keeps the mount away from the rest of the system;
    // where none can be had, the mount is made here and undone in TearDown.
    if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (mount("tmpfs", P("full").c_str(), "tmpfs", 0, "size=1m") != 0) {
      SKIP_OUTSIDE_CI("cannot mount a tmpfs (" << std::strerror(errno) << "): full file system not tried");
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(P("full").c_str(), MNT_DETACH);
    TempDirTest::TearDown();
  }

 private:
  bool mounted_ = false;
};

// The write error names the file and the reason for every code: a full disk
// is not reported as a fault of the data.
TEST_F(FullDisk, NoSpaceLeftOnDevice) {
  const std::string content(2 << 20, 'z');
  struct Case {
    const char* name;
    int8_t code;
    std::string payload;
  } cases[] = {
      {"stored", 9, content},
      {"gzip", 0, GzipMember(content)},
      {"lz4", 1, Lz4Frame(content)},
  };
  for (const auto& c : cases) {
    ArchiveBuilder().File("big.bin").Data(c.code, c.payload).End().WriteTo(P("a.var"));
    RunResult r = RunProgram({"extract", "a.var", "-p", "full/out"}, {.cwd = Dir().string()});
    std::string err = StripLogPrefixes(r.err);
    EXPECT_EQ(r.status, 1) << c.name << ": " << err;
    EXPECT_NE(err.find("error reading bloc  write full/out/big.bin: no space left on device\n"), std::string::npos)
        << c.name << ": " << err;
    EXPECT_TRUE(err.ends_with("Error : Extract() write full/out/big.bin: no space left on device\n"))
        << c.name << ": " << err;
    fs::remove_all(P("full/out"));
  }
}

}  // namespace
}  // namespace vx::testing
