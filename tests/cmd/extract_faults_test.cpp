// Faults of the system during an extraction, through the real binary: a full
// disk, a thread that cannot start, a signal, the limits of a process, calls
// that fail. Each case runs in order (one processor) and threaded (two), from
// a file and from a pipe, with stored and gzip payloads where it has content,
// and both runs must leave the same tree, log and end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/ci.h"
#include "support/fault_env.h"
#include "support/run.h"
#include "support/tempdir.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every entry is dated before this; a file dated later got no time of its
// own and shows as "now".
constexpr int64_t kEntryTime = 1600000000;
// Set-group-id as the archive stores it.
constexpr int64_t kSetGid = 0x400000;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// ---- archives ----

std::string Name(const char* stem, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%02d", stem, i);
  return buf;
}

// A file entry dated by its number, its content in blocks of at most 64 KiB.
void AddFile(ArchiveBuilder& b, const std::string& path, const std::string& content, bool gzip, int n,
             int64_t mode = 0644) {
  b.Header({.kind = 0, .path = path, .mode = mode, .size = static_cast<int64_t>(content.size()),
            .mtime = kEntryTime + n, .ctime = kEntryTime + n});
  for (size_t at = 0; at < content.size(); at += 64 << 10) {
    std::string_view part = std::string_view(content).substr(at, 64 << 10);
    if (gzip) {
      b.Gzip(part);
    } else {
      b.Stored(part);
    }
  }
}

void AddDir(ArchiveBuilder& b, const std::string& path, int n, int64_t mode = 0755) {
  b.Header({.kind = 5, .path = path, .mode = mode, .mtime = kEntryTime + n, .ctime = kEntryTime + n});
}

// Content that differs from file to file.
std::string Text(int n, size_t size) {
  std::string s;
  while (s.size() < size) s += "file " + std::to_string(n) + " line " + std::to_string(s.size()) + "\n";
  s.resize(size);
  return s;
}

// ---- what a run leaves ----

std::string Hash(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// One line per node below `root`, sorted: path, type, bits; a file's size,
// content hash and time; a link's target.
std::vector<std::string> TreeLines(const std::string& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  if (!fs::exists(root, ec)) return {"(no destination)"};
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    std::string line = it->path().string().substr(root.size()) + " ";
    if (S_ISDIR(st.st_mode)) {
      line += std::string("dir ") + mode;
    } else if (S_ISREG(st.st_mode)) {
      std::string content = ReadFile(it->path().string());
      line += std::string("file ") + mode + " size " + std::to_string(st.st_size) + " hash " + Hash(content) +
              " time " + (st.st_mtime < kEntryTime + 1000000 ? std::to_string(st.st_mtime) : std::string("now"));
    } else if (S_ISLNK(st.st_mode)) {
      line += "link -> " + fs::read_symlink(it->path(), ec).string();
    } else {
      line += std::string("other ") + mode;
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct Outcome {
  std::vector<std::string> tree;
  std::vector<std::string> log;  // lines with their date prefix, without it
  std::string stray;             // anything else on standard error, but the progress line
  int status = -1;
  int signal = 0;

  std::string Fatal() const { return status == 1 && !log.empty() ? log.back() : ""; }
  std::string End() const {
    return signal != 0 ? std::string("killed by ") + strsignal(signal) : "exit status " + std::to_string(status);
  }
};

const std::regex kLogLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n)");
const std::regex kProgress(
    "(\xe2\xa0\x8b|\xe2\xa0\x99|\xe2\xa0\xb9|\xe2\xa0\xb8|\xe2\xa0\xbc|\xe2\xa0\xb4|\xe2\xa0\xa6|"
    "\xe2\xa0\xa7|\xe2\xa0\x87|\xe2\xa0\x8f) [^\r\n]*? ?\\(\\d+/-, \\d+ it/(s|min|hr)\\) \\[(\\d+h)?(\\d+m)?\\d+s\\] ");

Outcome OutcomeOf(const RunResult& r, const std::string& dest) {
  Outcome o;
  o.status = r.status;
  o.signal = r.signal;
  o.tree = TreeLines(dest);
  std::string rest;
  auto from = r.err.cbegin();
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), kLogLine), end; it != end; ++it) {
    o.log.push_back((*it)[1].str());
    rest.append(from, (*it)[0].first);
    from = (*it)[0].second;
  }
  rest.append(from, r.err.cend());
  rest = std::regex_replace(rest, kProgress, "");
  // What is left between the carriage returns and newlines, but blanks.
  std::string piece;
  for (char c : rest + "\n") {
    if (c == '\r' || c == '\n') {
      if (piece.find_first_not_of(' ') != std::string::npos) o.stray += piece + "\n";
      piece.clear();
    } else {
      piece += c;
    }
  }
  return o;
}

std::string Indented(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out += "      " + line + "\n";
  return out;
}

// Where two runs differ, both sides, readably; empty when they agree.
std::string Differences(const Outcome& a, const Outcome& b) {
  std::ostringstream out;
  if (a.status != b.status || a.signal != b.signal) {
    out << "  end: in order " << a.End() << ", threaded " << b.End() << "\n";
  }
  if (a.Fatal() != b.Fatal()) {
    out << "  fatal line:\n    in order: " << a.Fatal() << "\n    threaded: " << b.Fatal() << "\n";
  }
  if (a.log != b.log) {
    size_t same = 0;
    while (same < a.log.size() && same < b.log.size() && a.log[same] == b.log[same]) ++same;
    out << "  log, from line " << same + 1 << ":\n    in order:\n";
    for (size_t i = same; i < a.log.size(); ++i) out << "      " << a.log[i] << "\n";
    out << "    threaded:\n";
    for (size_t i = same; i < b.log.size(); ++i) out << "      " << b.log[i] << "\n";
  }
  if (a.stray != b.stray) {
    out << "  other output:\n    in order:\n" << Indented(a.stray) << "    threaded:\n" << Indented(b.stray);
  }
  if (a.tree != b.tree) {
    std::set<std::string> sa(a.tree.begin(), a.tree.end()), sb(b.tree.begin(), b.tree.end());
    out << "  tree:\n";
    for (const auto& l : a.tree) {
      if (!sb.count(l)) out << "    in order only: " << l << "\n";
    }
    for (const auto& l : b.tree) {
      if (!sa.count(l)) out << "    threaded only: " << l << "\n";
    }
  }
  return out.str();
}

std::string Describe(const Outcome& o) {
  std::ostringstream out;
  out << "  " << o.End() << "\n";
  for (const auto& l : o.log) out << "  log: " << l << "\n";
  if (!o.stray.empty()) out << "  other output: " << o.stray;
  for (const auto& l : o.tree) out << "  tree: " << l << "\n";
  return out.str();
}

// ---- a pipe the test opens and closes ----

// A pipe fed from a thread, piece by piece, that stops before byte `stop`
// until Resume(). The feeder blocks SIGPIPE: a program that ended makes its
// writes fail, and the program's own signals stay as they were.
class GatedPipe {
 public:
  static constexpr size_t kNoStop = SIZE_MAX;

  GatedPipe(std::function<std::string()> next, size_t stop = kNoStop) : stop_(stop) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
    // Another user reopens it by /dev/stdin too.
    ::fchmod(read_, 0666);
    feeder_ = std::thread([this, next = std::move(next)] {
      sigset_t pipeSig;
      sigemptyset(&pipeSig);
      sigaddset(&pipeSig, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSig, nullptr);
      size_t sent = 0;
      for (std::string piece; !(piece = next()).empty();) {
        for (size_t at = 0; at < piece.size();) {
          if (sent == stop_) pause();
          size_t want = piece.size() - at;
          if (sent < stop_) want = std::min(want, stop_ - sent);
          ssize_t n = ::write(write_, piece.data() + at, want);
          if (n <= 0) {
            closeWrite();
            return;
          }
          at += static_cast<size_t>(n);
          sent += static_cast<size_t>(n);
        }
      }
      if (sent == stop_) pause();
      closeWrite();
    });
  }
  explicit GatedPipe(const std::string& bytes, size_t stop = kNoStop)
      : GatedPipe([&bytes, done = false]() mutable { return std::exchange(done, true) ? std::string() : bytes; },
                  stop) {}
  ~GatedPipe() {
    Resume();
    Started();
    if (feeder_.joinable()) feeder_.join();
  }
  GatedPipe(const GatedPipe&) = delete;
  GatedPipe& operator=(const GatedPipe&) = delete;

  int ChildEnd() const { return read_; }
  // Once the program holds the read end: this process lets its copy go.
  void Started() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }
  // Every byte before the stop is in the pipe, and the program has read them.
  bool Drained() {
    std::lock_guard lock(mu_);
    int queued = -1;
    return paused_ && write_ >= 0 && ::ioctl(write_, FIONREAD, &queued) == 0 && queued == 0;
  }
  void Resume() {
    std::lock_guard lock(mu_);
    resumed_ = true;
    cv_.notify_all();
  }

 private:
  void pause() {
    std::unique_lock lock(mu_);
    paused_ = true;
    cv_.wait(lock, [&] { return resumed_; });
    paused_ = false;
  }
  void closeWrite() {
    std::lock_guard lock(mu_);
    ::close(write_);
    write_ = -1;
  }

  size_t stop_;
  int read_ = -1, write_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool paused_ = false, resumed_ = false;
  std::thread feeder_;
};

// Polls `cond` until it holds or `limit` has passed.
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The process has ended (a zombie not yet waited for, or gone).
bool Ended(int pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' || stat[paren + 2] == 'X';
}

// ---- the table ----

enum class Disk {
  Plain,
  Tmpfs1M,     // a 1 MiB tmpfs
  Ext4Almost,  // a 4 MiB ext4, filled up to the space the case leaves
};

struct Source {
  const char* name;
  bool pipe;
};
const Source kSources[] = {{"from a file", false}, {"from a pipe", true}};

struct Payload {
  const char* name;
  bool gzip;
};
const Payload kPayloads[] = {{"stored", false}, {"gzip", true}};

struct Mode {
  const char* name;
  bool threaded;
};

class ExtractFaults : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      for (int c = 0; c < CPU_SETSIZE && cpus_.size() < 2; ++c) {
        if (CPU_ISSET(c, &set)) cpus_.push_back(c);
      }
    }
  }
  void TearDown() override {
    for (const std::string& m : mounts_) umount2(m.c_str(), MNT_DETACH);
    TempDirTest::TearDown();
  }

  // False, with the test skipped (failed in CI), where no threaded run can be
  // had.
  bool TwoCpus() {
    if (cpus_.size() >= 2) return true;
    [] { SKIP_OUTSIDE_CI("a threaded run needs two processors; this process may use one"); }();
    return false;
  }
  std::vector<int> CpusFor(const Mode& m) const {
    return m.threaded ? cpus_ : std::vector<int>{cpus_.front()};
  }

  // A mount namespace of the test's own, for the file systems of the cases;
  // false when there is none (then nothing is mounted).
  bool OwnMounts(std::string& why) {
    if (namespaced_) return true;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("no mount namespace: ") + std::strerror(errno);
      return false;
    }
    namespaced_ = true;
    return true;
  }

  // Makes `at` the file system `disk` asks for; false with the reason when
  // this machine cannot.
  bool Prepare(Disk disk, const std::string& at, size_t leaveKiB, std::string& why) {
    fs::create_directories(at);
    if (disk == Disk::Plain) return true;
    if (!OwnMounts(why)) return false;
    if (disk == Disk::Tmpfs1M) {
      if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0) {
        why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return false;
      }
      mounts_.push_back(at);
      return true;
    }
    // No journal and no blocks kept for root: the space left is what the
    // filler leaves, freed at once.
    std::string img = at + ".img";
    if (truncate(img.c_str(), 0) != 0) WriteFile(img, "");
    if (truncate(img.c_str(), 4 << 20) != 0 ||
        std::system(("mkfs.ext4 -q -F -b 1024 -m 0 -O ^has_journal '" + img + "' >/dev/null 2>&1").c_str()) != 0) {
      why = "mkfs.ext4 failed (is e2fsprogs installed?)";
      return false;
    }
    if (std::system(("mount -o loop '" + img + "' '" + at + "' 2>/dev/null").c_str()) != 0) {
      why = "cannot mount an ext4 image on a loop device";
      return false;
    }
    mounts_.push_back(at);
    int fd = ::open((at + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
      why = "no filler on the ext4 image";
      return false;
    }
    std::string block(1024, 'f');
    off_t size = 0;
    while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) size += 1024;
    fsync(fd);
    bool ok = ftruncate(fd, size - static_cast<off_t>(leaveKiB) * 1024) == 0 && fsync(fd) == 0;
    ::close(fd);
    SyncFs(at);
    if (!ok) why = "cannot free space on the ext4 image";
    return ok;
  }
  static void SyncFs(const std::string& at) {
    int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      syncfs(fd);
      ::close(fd);
    }
  }
  void Unmount(const std::string& at) {
    auto it = std::find(mounts_.begin(), mounts_.end(), at);
    if (it == mounts_.end()) return;
    umount2(at.c_str(), MNT_DETACH);
    mounts_.erase(it);
  }

  std::vector<int> cpus_;
  std::vector<std::string> mounts_;
  bool namespaced_ = false;
  int runs_ = 0;
};

// What a case changes about the runs.
struct Fault {
  std::vector<std::string> env;  // for the preloaded library, or the program
  std::vector<RunOptions::Limit> limits;
  Disk disk = Disk::Plain;
  size_t leaveKiB = 0;           // space left on the ext4 image
  std::function<void(const std::string& dest)> before;  // makes what lies there first
};

struct Case {
  std::string name;
  std::function<void(ArchiveBuilder&, bool gzip)> archive;
  Fault fault;
  // What both runs must show besides agreeing (the in-order run's too).
  std::function<void(const Outcome&, const std::string& what)> expect;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A write, close or time that fails for the file at m/out/PATH.
Fault Injected(const std::string& path, const std::string& call, int err) {
  return {.env = Preloaded({"VXFAULT_PATH=/m/out/" + path, "VXFAULT_CALL=" + call,
                            "VXFAULT_ERRNO=" + std::to_string(err)})};
}

// Ten small files (s05 executable: its bits are set after its content), a
// larger one written straight, a directory, a link.
void SmallAndLarge(ArchiveBuilder& b, bool gzip) {
  for (int i = 0; i < 10; ++i) AddFile(b, Name("s", i), Text(i, 3000 + 100 * i), gzip, i, i == 5 ? 0755 : 0644);
  AddFile(b, "big", Text(10, 200 << 10), gzip, 10);
  AddDir(b, "d", 11);
  AddFile(b, "d/after", Text(12, 500), gzip, 12);
  b.Symlink("link", "s03");
  b.End();
}

// A line that starts with `head` and ends with `tail`.
bool HasLine(const std::vector<std::string>& lines, std::string_view head, std::string_view tail) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.size() >= head.size() + tail.size() && l.starts_with(head) && l.ends_with(tail);
  });
}

void ExpectNoCrash(const Outcome& o, const std::string& what) {
  EXPECT_EQ(o.signal, 0) << what << ": " << o.End() << "\n" << o.stray;
  EXPECT_TRUE(o.status == 0 || o.status == 1) << what << ": " << o.End();
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // A full disk: the files take all but two directories' room, so that
  // directories made ahead of the files take the room of the last file.
  cases.push_back({"ext4 filled by small files, then directories",
                   [](ArchiveBuilder& b, bool gzip) {
                     for (int i = 0; i < 10; ++i) AddFile(b, Name("s", i), Text(i, 4000), gzip, i);
                     for (int i = 0; i < 5; ++i) AddDir(b, Name("e", i), 10 + i);
                     b.End();
                   },
                   // "out" and two directories a block each, four blocks a file.
                   {.disk = Disk::Ext4Almost, .leaveKiB = 1 + 10 * 4 + 2},
                   // As in order: every file fits, some directories do not.
                   [](const Outcome& o, const std::string& what) {
                     EXPECT_EQ(o.End(), "exit status 0") << what << "\n" << Describe(o);
                     EXPECT_TRUE(HasLine(o.tree, "/s09 file 0644 size 4000 ", "time 1600000009")) << what;
                     EXPECT_TRUE(HasLine(o.log, "mkdir m/out/e0", ": no space left on device")) << what;
                   }});
  cases.push_back({"1 MiB tmpfs filled by small files, then a large one",
                   [](ArchiveBuilder& b, bool gzip) {
                     for (int i = 0; i < 10; ++i) AddFile(b, Name("s", i), Text(i, 30000), gzip, i);
                     AddFile(b, "large", Text(10, 900 << 10), gzip, 10);
                     AddFile(b, "after", "after\n", gzip, 11);
                     b.End();
                   },
                   {.disk = Disk::Tmpfs1M},
                   // As in order: the large file does not fit, every small one does.
                   [](const Outcome& o, const std::string& what) {
                     EXPECT_EQ(o.Fatal(), "Error : Extract() write m/out/large: no space left on device")
                         << what << "\n" << Describe(o);
                     EXPECT_TRUE(HasLine(o.tree, "/s09 file 0644 size 30000 ", "time 1600000009")) << what;
                   }});
  // No more threads: the progress timer is the first, the reading ahead
  // and the finisher come after it.
  for (int k : {1, 2}) {
    cases.push_back({"pthread_create fails after " + std::to_string(k), SmallAndLarge,
                     {.env = Preloaded({"VXFAULT_THREADS=" + std::to_string(k)})}, ExpectNoCrash});
  }
  // A file larger than a process may write: the plain error, not SIGXFSZ.
  cases.push_back({"RLIMIT_FSIZE of 100 KiB", SmallAndLarge, {.limits = {{RLIMIT_FSIZE, 100 << 10}}},
                   [](const Outcome& o, const std::string& what) {
                     EXPECT_EQ(o.signal, 0) << what << ": " << o.End();
                     EXPECT_EQ(o.status, 1) << what;
                     EXPECT_NE(std::find(o.log.begin(), o.log.end(),
                                         "error reading bloc  write m/out/big: file too large"),
                               o.log.end())
                         << what << "\n" << Describe(o);
                     EXPECT_EQ(o.Fatal(), "Error : Extract() write m/out/big: file too large") << what;
                   }});
  // Few descriptors: small files queued, then directories that are there
  // already or new, and files in them.
  for (bool existing : {true, false}) {
    cases.push_back({std::string("RLIMIT_NOFILE of 13, directories ") + (existing ? "already there" : "new"),
                     [](ArchiveBuilder& b, bool gzip) {
                       for (int i = 0; i < 10; ++i) AddFile(b, Name("s", i), Text(i, 2000), gzip, i);
                       for (int d = 0; d < 5; ++d) AddDir(b, Name("e", d), 100 + d);
                       for (int d = 0; d < 5; ++d) {
                         for (int i = 0; i < 3; ++i) {
                           AddFile(b, Name("e", d) + "/" + Name("f", i), Text(10 * d + i, 2000), gzip, 10 * d + i);
                         }
                       }
                       b.End();
                     },
                     {.limits = {{RLIMIT_NOFILE, 13}},
                      .before =
                          [existing](const std::string& dest) {
                            if (!existing) return;
                            for (int d = 0; d < 5; ++d) fs::create_directories(dest + "/" + Name("e", d));
                          }},
                     ExpectNoCrash});
  }
  // Calls that fail for one file: a small one held for the finisher, the
  // large one written straight, one in a directory made ahead.
  struct Injection {
    const char* path;
    const char* call;
    int err;
  } injections[] = {
      {"s03", "write", EIO},      {"s03", "write", ENOSPC},    {"s03", "write", EDQUOT},
      {"s03", "close", EIO},      {"s03", "close", EDQUOT},    {"s05", "fchmod", EPERM},
      {"s03", "futimens", EPERM}, {"s03", "futimens", EIO},    {"s03", "openat", ENOSPC},
      {"big", "write", ENOSPC},   {"big", "close", EIO},       {"d", "mkdirat", ENOSPC},
      {"d/after", "write", EIO},  {"d/after", "futimens", EIO}, {"s09", "close", ENOSPC},
  };
  for (const Injection& in : injections) {
    // The log names the file, or the failure was never injected.
    auto named = [path = std::string("m/out/") + in.path](const Outcome& o, const std::string& what) {
      ExpectNoCrash(o, what);
      bool found = false;
      for (const std::string& l : o.log) found = found || l.find(path + ":") != std::string::npos;
      EXPECT_TRUE(found) << what << ": no line names " << path << "\n" << Describe(o);
    };
    cases.push_back({std::string(in.call) + " of " + in.path + " fails with " + strerrorname_np(in.err), SmallAndLarge,
                     Injected(in.path, in.call, in.err), named});
  }
  return cases;
}

class FaultTable : public ExtractFaults, public ::testing::WithParamInterface<Case> {};

TEST_P(FaultTable, ThreadedRunEndsAsInOrder) {
  if (!TwoCpus()) return;
  const Case& c = GetParam();
  // UBSan looks whether memory can be read through a pipe of its own: out of
  // descriptors, it reports a type fault where there is none.
  for (const RunOptions::Limit& l : c.fault.limits) {
    if (kSanitized && l.resource == RLIMIT_NOFILE) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  }
  for (const Payload& pay : kPayloads) {
    ArchiveBuilder b;
    c.archive(b, pay.gzip);
    const std::string bytes = b.Bytes();
    std::string archive = P("a" + std::to_string(runs_) + ".var");
    WriteFile(archive, bytes);
    for (const Source& src : kSources) {
      std::string what = c.name + ", " + src.name + ", " + pay.name;
      Outcome got[2];
      for (Mode m : {Mode{"in order", false}, Mode{"threaded", true}}) {
        std::string run = P("run" + std::to_string(runs_++));
        std::string why;
        if (!Prepare(c.fault.disk, run + "/m", c.fault.leaveKiB, why)) {
          SKIP_OUTSIDE_CI(why);
        }
        if (c.fault.before) c.fault.before(run + "/m/out");
        RunOptions opts{.cwd = run, .cpus = CpusFor(m), .limits = c.fault.limits, .env = c.fault.env};
        std::unique_ptr<GatedPipe> pipe;
        if (src.pipe) {
          pipe = std::make_unique<GatedPipe>(bytes);
          opts.stdinFd = pipe->ChildEnd();
          opts.during = [p = pipe.get()](int) { p->Started(); };
        }
        RunResult r = RunProgram({"extract", src.pipe ? "/dev/stdin" : archive, "-p", "m/out"}, opts);
        got[m.threaded] = OutcomeOf(r, run + "/m/out");
        if (c.expect) c.expect(got[m.threaded], what + ", " + m.name);
        Unmount(run + "/m");
      }
      std::string diff = Differences(got[0], got[1]);
      EXPECT_TRUE(diff.empty()) << what << ": the threaded run differs from the in-order one\n"
                                << diff << "in order, in full:\n"
                                << Describe(got[0]);
    }
  }
}

std::string TestName(const ::testing::TestParamInfo<Case>& info) {
  std::string n;
  for (char c : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      n += c;
    } else if (!n.empty() && n.back() != '_') {
      n += '_';
    }
  }
  while (!n.empty() && n.back() == '_') n.pop_back();
  return n;
}

INSTANTIATE_TEST_SUITE_P(ExtractFaults, FaultTable, ::testing::ValuesIn(Cases()), TestName);

// Reads of the archive that fail at a block's start or inside its payload.
// The threaded run reads payloads ahead of the entries they belong to, yet
// must meet a failure where the in-order run does, and pass over one that the
// in-order run never reads: in the payload of an entry outside the
// destination, which is sought over.
TEST_F(ExtractFaults, ReadFailuresEndAsInOrder) {
  if (!TwoCpus()) return;
  for (const Payload& pay : kPayloads) {
    ArchiveBuilder b;
    for (int i = 0; i < 4; ++i) AddFile(b, Name("s", i), Text(i, 3000), pay.gzip, i);
    // One payload, far longer than a read: the in-order run seeks over most of it.
    b.Header({.kind = 0, .path = "../outside", .mode = 0644, .size = 600 << 10, .mtime = kEntryTime + 4});
    if (pay.gzip) {
      b.Gzip(Noise(600 << 10));
    } else {
      b.Stored(Noise(600 << 10));
    }
    AddFile(b, "big", Noise(300 << 10), pay.gzip, 5);
    AddFile(b, "after", Text(6, 500), pay.gzip, 6);
    b.End();
    const std::string bytes = b.Bytes();
    const std::string archive = P(std::string("a-") + pay.name + ".var");
    WriteFile(archive, bytes);

    std::vector<size_t> where = {bytes.size() + 1};
    const std::vector<size_t>& starts = b.BlockStarts();
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t next = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
      where.push_back(starts[k]);
      for (size_t part : {2, 4}) {
        if (next - starts[k] > 4000) where.push_back(next - (next - starts[k]) / part);
      }
    }
    // Every read from there on fails, or only those of one bad stretch.
    for (size_t at : where) {
      for (std::string len : {"", "512"}) {
        std::string what = std::string(pay.name) + ", reads fail at " + std::to_string(at) +
                           (len.empty() ? "" : " for " + len + " bytes");
        Outcome got[2];
        for (Mode m : {Mode{"in order", false}, Mode{"threaded", true}}) {
          std::string run = P("run" + std::to_string(runs_++));
          fs::create_directories(run);
          RunOptions opts{.cwd = run,
                          .cpus = CpusFor(m),
                          .env = Preloaded({"VXFAULT_PATH=" + archive.substr(archive.rfind('/')),
                                            "VXFAULT_CALL=pread", "VXFAULT_AT=" + std::to_string(at),
                                            "VXFAULT_LEN=" + len})};
          got[m.threaded] = OutcomeOf(RunProgram({"extract", archive, "-p", "out"}, opts), run + "/out");
        }
        std::string diff = Differences(got[0], got[1]);
        EXPECT_TRUE(diff.empty()) << what << ": the threaded run differs from the in-order one\n"
                                  << diff << "in order, in full:\n"
                                  << Describe(got[0]);
        if (at > bytes.size()) {
          EXPECT_EQ(got[0].End(), "exit status 0") << Describe(got[0]);
        }
      }
    }
  }
}

// Ten files, then the entries the stop comes before.
struct Interrupted {
  std::string bytes;
  size_t stop;  // where the pipe pauses
};
Interrupted TenThenMore(bool gzip, bool insideFile) {
  ArchiveBuilder b;
  for (int i = 0; i < 10; ++i) AddFile(b, Name("s", i), Text(i, 2000 + 300 * i), gzip, i);
  // The tenth file ends where the next block says it is a header: that
  // byte is sent too.
  size_t stop = b.Size() + 1;
  std::string next = Text(10, 100 << 10);
  AddFile(b, "s10", next, gzip, 10);
  if (insideFile) stop = b.BlockStarts()[b.BlockStarts().size() - 1];  // before its second block
  AddDir(b, "d", 11);
  AddFile(b, "d/t", Text(12, 100), gzip, 12);
  b.End();
  return {b.Bytes(), stop};
}

// The files the pipe has sent in full: content, bits and time.
bool SentFilesComplete(const std::string& dest, std::string& missing) {
  for (int i = 0; i < 10; ++i) {
    std::string p = dest + "/" + Name("s", i);
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || (st.st_mode & 07777) != 0644 || st.st_mtime != kEntryTime + i ||
        ReadFile(p) != Text(i, 2000 + 300 * i)) {
      missing = p;
      return false;
    }
  }
  return true;
}

// A signal while the pipe is paused: the program stops reading, finishes
// what came before the entry it was at, and ends by that signal.
TEST_F(ExtractFaults, SignalWhileThePipePauses) {
  if (!TwoCpus()) return;
  struct SignalCase {
    int sig;
    bool insideFile;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
  for (const SignalCase& c : cases) {
    for (const Payload& pay : kPayloads) {
      Interrupted a = TenThenMore(pay.gzip, c.insideFile);
      std::string what = std::string(sigabbrev_np(c.sig)) + (c.insideFile ? " inside a file" : " between entries") +
                         ", " + pay.name;
      Outcome got[2];
      for (Mode m : {Mode{"in order", false}, Mode{"threaded", true}}) {
        std::string run = P("run" + std::to_string(runs_++));
        fs::create_directories(run);
        GatedPipe pipe(a.bytes, a.stop);
        bool drained = false, ended = false;
        RunOptions opts{.cwd = run, .stdinFd = pipe.ChildEnd(), .cpus = CpusFor(m)};
        opts.during = [&](int pid) {
          pipe.Started();
          drained = Eventually([&] { return pipe.Drained(); }, 20s);
          // What was sent gets its time to reach the disk; the signal comes
          // anyway once that is over.
          std::string missing;
          Eventually([&] { return SentFilesComplete(run + "/out", missing); }, 5s);
          kill(pid, c.sig);
          // A program that goes on waiting gets the rest, so that the test
          // ends.
          ended = Eventually([&] { return Ended(pid); }, 20s);
          pipe.Resume();
        };
        RunResult r = RunProgram({"extract", "/dev/stdin", "-p", "out"}, opts);
        got[m.threaded] = OutcomeOf(r, run + "/out");
        std::string mode = what + ", " + m.name;
        EXPECT_TRUE(drained) << mode << ": the program did not read up to the pause";
        EXPECT_TRUE(ended) << mode << ": the program went on after the signal";
        EXPECT_EQ(got[m.threaded].signal, c.sig) << mode << ": " << got[m.threaded].End();
        std::string missing;
        EXPECT_TRUE(SentFilesComplete(run + "/out", missing))
            << mode << ": " << missing << " is not complete\n"
            << Describe(got[m.threaded]);
      }
      std::string diff = Differences(got[0], got[1]);
      EXPECT_TRUE(diff.empty()) << what << ": the threaded run differs from the in-order one\n" << diff;
    }
  }
}

// While the pipe stalls, without an end, every file it has sent in full is
// complete on disk; then the rest comes and the run ends as in order.
TEST_F(ExtractFaults, FilesSentBeforeAStallAreCompleteDuringIt) {
  if (!TwoCpus()) return;
  for (const Payload& pay : kPayloads) {
    Interrupted a = TenThenMore(pay.gzip, false);
    Outcome got[2];
    for (Mode m : {Mode{"in order", false}, Mode{"threaded", true}}) {
      std::string what = std::string(pay.name) + ", " + m.name;
      std::string run = P("run" + std::to_string(runs_++));
      fs::create_directories(run);
      GatedPipe pipe(a.bytes, a.stop);
      bool drained = false, complete = false;
      std::string missing;
      RunOptions opts{.cwd = run, .stdinFd = pipe.ChildEnd(), .cpus = CpusFor(m)};
      opts.during = [&](int) {
        pipe.Started();
        drained = Eventually([&] { return pipe.Drained(); }, 20s);
        complete = Eventually([&] { return SentFilesComplete(run + "/out", missing); }, 10s);
        pipe.Resume();
      };
      RunResult r = RunProgram({"extract", "/dev/stdin", "-p", "out"}, opts);
      got[m.threaded] = OutcomeOf(r, run + "/out");
      EXPECT_TRUE(drained) << what << ": the program did not read up to the stall";
      EXPECT_TRUE(complete) << what << ": during the stall " << missing << " was not complete";
      EXPECT_EQ(got[m.threaded].status, 0) << what << "\n" << Describe(got[m.threaded]);
    }
    std::string diff = Differences(got[0], got[1]);
    EXPECT_TRUE(diff.empty()) << pay.name << ": the threaded run differs from the in-order one\n" << diff;
  }
}

// ---- as another user ----

const char* Setpriv() {
  for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return nullptr;
}

constexpr int kNobody = 65534;

// Runs the program as root or as nobody (through setpriv).
RunResult RunAs(bool nobody, std::vector<std::string> args, RunOptions opts) {
  if (!nobody) return RunProgram(args, opts);
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", Binary()};
  all.insert(all.end(), args.begin(), args.end());
  return RunExecutable(Setpriv(), all, opts);
}

class ExtractFaultsAsUsers : public ExtractFaults {
 protected:
  bool CanBecomeNobody() {
    if (geteuid() == 0 && Setpriv() != nullptr) return true;
    [] { SKIP_OUTSIDE_CI("needs root and setpriv to run as another user"); }();
    return false;
  }
  // A directory nobody can work in.
  std::string WorkDir(const std::string& name) {
    chmod(Dir().c_str(), 0755);
    std::string d = P(name);
    fs::create_directories(d);
    EXPECT_EQ(chown(d.c_str(), kNobody, kNobody), 0);
    return d;
  }
  void TearDown() override {
    std::system(("chmod -R u+rwx '" + Dir().string() + "' 2>/dev/null").c_str());
    ExtractFaults::TearDown();
  }
};

// Read-only directory entries with paths of 1 MiB: each directory's mode is
// set once the last entry is in, and what it needs for that stays small
// whatever the number of them. Fed from a pipe, made piece by piece.
TEST_F(ExtractFaultsAsUsers, ReadOnlyDirectoriesWithLongPathsInBoundedMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's runtime decides the peak here; measured in the plain build";
  if (!TwoCpus() || !CanBecomeNobody()) return;
  constexpr long kMostKiB = 24 * 1024;
  std::string padding;
  for (size_t i = 0; i < (1 << 19) - 8; ++i) padding += "./";
  for (int mib : {50, 200}) {
    for (Mode m : {Mode{"in order", false}, Mode{"threaded", true}}) {
      std::string what = std::to_string(mib) + " MiB of entries, " + m.name;
      std::string work = WorkDir("w" + std::to_string(runs_++));
      int n = 0;
      GatedPipe pipe([&]() -> std::string {
        if (n > mib) return "";
        ArchiveBuilder b;
        if (n++ == mib) return b.End().Bytes();
        AddDir(b, padding + Name("d", n), n, 0555);
        return b.Bytes();
      });
      RunOptions opts{.cwd = work, .stdinFd = pipe.ChildEnd(), .cpus = CpusFor(m)};
      opts.during = [&pipe](int) { pipe.Started(); };
      RunResult r = RunAs(true, {"extract", "/dev/stdin", "-p", "out"}, opts);
      EXPECT_EQ(r.status, 0) << what << ": " << StripLogPrefixes(r.err).substr(0, 2000);
      EXPECT_LT(r.maxRssKiB, kMostKiB) << what;
      struct stat st {};
      EXPECT_TRUE(stat((work + "/out/" + Name("d", mib)).c_str(), &st) == 0 && (st.st_mode & 07777) == 0555) << what;
    }
  }
}

// Small files held for the finisher, each with a path of 1 MiB (a long way
// to spell a short one), more of them than the finisher queues: what the
// queue holds of a file is its content and handle, not its path. The
// threaded run may take a few MiB more than the in-order one, for its second
// thread's stack, the contents it holds (2 MiB at most) and the blocks read
// ahead, not a path's worth per queued file. Every megabyte of path costs the
// program a tenth of a second, hence not more.
TEST_F(ExtractFaults, QueuedFilesWithLongPathsInBoundedMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's runtime decides the peak here; measured in the plain build";
  if (!TwoCpus()) return;
  constexpr int kFiles = 100;
  constexpr long kThreadedMoreKiB = 8 * 1024;
  std::string padding;
  for (size_t i = 0; i < (1 << 19) - 8; ++i) padding += "./";
  long peak[2] = {};
  for (Mode m : {Mode{"in order", false}, Mode{"threaded", true}}) {
    std::string run = P("run" + std::to_string(runs_++));
    fs::create_directories(run);
    int n = 0;
    GatedPipe pipe([&]() -> std::string {
      if (n > kFiles) return "";
      ArchiveBuilder b;
      if (n == kFiles) {
        ++n;
        return b.End().Bytes();
      }
      AddFile(b, padding + Name("f", n), Text(n, 100), false, n);
      ++n;
      return b.Bytes();
    });
    RunOptions opts{.cwd = run, .stdinFd = pipe.ChildEnd(), .cpus = CpusFor(m)};
    opts.during = [&pipe](int) { pipe.Started(); };
    RunResult r = RunProgram({"extract", "/dev/stdin", "-p", "out"}, opts);
    EXPECT_EQ(r.status, 0) << m.name << ": " << StripLogPrefixes(r.err).substr(0, 2000);
    EXPECT_TRUE(fs::exists(run + "/out/" + Name("f", kFiles - 1))) << m.name;
    peak[m.threaded] = r.maxRssKiB;
  }
  EXPECT_LT(peak[1], peak[0] + kThreadedMoreKiB) << "peak in order " << peak[0] << " KiB, threaded " << peak[1] << " KiB";
}

// Set-group-id on a directory only where its group is the entry's, for root
// and for other users alike; the parents made for a read-only directory end
// with its mode, for root and for other users alike.
TEST_F(ExtractFaultsAsUsers, DirectoryModesAreTheSameForRootAndOthers) {
  if (!TwoCpus() || !CanBecomeNobody()) return;
  for (bool nobody : {false, true}) {
    const int32_t myGroup = nobody ? kNobody : 0;
    for (Mode m : {Mode{"in order", false}, Mode{"threaded", true}}) {
      std::string what = std::string(nobody ? "as nobody" : "as root") + ", " + m.name;
      std::string work = WorkDir("w" + std::to_string(runs_++));
      ArchiveBuilder b;
      b.Header({.kind = 5, .path = "own", .mode = kSetGid | 0555, .gid = myGroup, .mtime = kEntryTime});
      b.Header({.kind = 5, .path = "other", .mode = kSetGid | 0555, .gid = myGroup + 1000, .mtime = kEntryTime});
      b.Dir("a/b/c", 0555).End();
      WriteFile(work + "/a.var", b.Bytes());
      RunResult r = RunAs(nobody, {"extract", "a.var", "-p", "out"}, {.cwd = work, .cpus = CpusFor(m)});
      EXPECT_EQ(r.status, 0) << what << ": " << StripLogPrefixes(r.err);
      auto modeOf = [&](const std::string& rel) {
        struct stat st {};
        return lstat((work + "/out/" + rel).c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffffu;
      };
      EXPECT_EQ(modeOf("own"), 02555u) << what << ": the entry's group";
      EXPECT_EQ(modeOf("other"), 0555u) << what << ": another group";
      for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(p), 0555u) << what << ": " << p;
    }
  }
}

}  // namespace
}  // namespace vx::testing
