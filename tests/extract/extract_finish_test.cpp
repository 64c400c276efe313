// Extraction that leaves small files to the finisher thread gives what the
// plain loop gives: the same tree, log, progress and error, whichever thread
// runs ahead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decode/decode_fixtures.h"
#include "support/archive_builder.h"
#include "support/extract.h"
#include "support/fs_expect.h"
#include "support/gate.h"
#include "support/run.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "disk/disk.h"
#include "disk/writer.h"
#include "extract/extract.h"
#include "extract/finisher.h"
#include "format/reader.h"
#include "format/source.h"

namespace vx::varchive {
namespace {

using vx::testing::ArchiveBuilder;
using vx::testing::Gate;
using vx::testing::GzipMember;
using vx::testing::Mixed;
using vx::testing::Noise;
using vx::testing::StripLogPrefixes;
using vx::testing::WithBadCrc;

struct Ran {
  std::string err;
  std::string log;
  std::string fatal;
  // Each progress call: the path, and whether it already stood on disk.
  std::vector<std::pair<std::string, bool>> progress;
  std::vector<vx::testing::TreeNode> tree;
  bool operator==(const Ran&) const = default;
};

// The threaded run as compared with the plain one: a file made on the
// second thread may stand on disk only at a later entry's progress call than
// in the plain loop, never earlier.
Ran AllowingLater(Ran threaded, const Ran& plain) {
  if (threaded.progress.size() != plain.progress.size()) return threaded;
  for (size_t i = 0; i < plain.progress.size(); ++i) {
    if (threaded.progress[i].first == plain.progress[i].first && plain.progress[i].second) {
      threaded.progress[i].second = true;
    }
  }
  return threaded;
}

std::ostream& operator<<(std::ostream& os, const Ran& r) {
  os << "err=" << r.err << "\nlog=" << r.log << "fatal=" << r.fatal << "\nprogress:";
  for (const auto& [p, there] : r.progress) os << " " << p << (there ? "(there)" : "");
  return os << "\n" << r.tree.size() << " nodes";
}

// How the two threads are paced against each other.
enum class Pace { Free, SlowFinisher, SlowReader };

// Paces the two threads by gates, never by sleeping. A slow finisher takes
// each batch only once the reader has made several more files, or waits for
// it: the queue fills, so that a failure finds many files made after it. A
// slow reader queues each file only once the finisher has nothing in hand:
// it finds the finisher idle each time.
class Gates {
 public:
  explicit Gates(Pace pace) : pace_(pace) {}

  Finisher::Hooks Hooks() {
    Finisher::Hooks h;
    if (pace_ == Pace::SlowFinisher) {
      h.beforePost = [this] { bump(posted_); };
      h.beforeWait = [this] { bump(waits_); };
      // Counted from when the last batch went: a wait that came since opens it.
      h.beforeBatch = [this] {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return posted_ >= postedThen_ + 8 || waits_ > waitsThen_; });
        postedThen_ = posted_;
        waitsThen_ = waits_;
      };
    }
    if (pace_ == Pace::SlowReader) {
      h.beforeBatch = [this] { bump(running_); };
      h.afterBatch = [this] {
        std::lock_guard lk(mu_);
        --running_;
        cv_.notify_all();
      };
      h.beforePost = [this] {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return running_ == 0; });
      };
    }
    return h;
  }

 private:
  void bump(size_t& n) {
    std::lock_guard lk(mu_);
    ++n;
    cv_.notify_all();
  }

  Pace pace_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t posted_ = 0, waits_ = 0, running_ = 0;
  size_t postedThen_ = 0, waitsThen_ = 0;
};

class ExtractFinish : public vx::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
  }

  // A regular file's job, its file made in `dir` and open there unless
  // `open` is false: a file that was never open fails its first step.
  Job fileJob(const std::shared_ptr<disk::Dir>& dir, const std::string& name, bool open = true) {
    Job job;
    job.spec.Kind = EntryKind::File;
    job.spec.Path = P(name);
    job.file.dir = dir;
    job.file.name = name;
    if (open) {
      EXPECT_FALSE(disk::CreateFile(*dir, name, job.spec.Path, 0644, job.file.file));
    }
    return job;
  }

  // Extracts from a file, or through a pipe fed by a thread of its own,
  // with the plain loop (finisher false) or the finisher thread.
  // `fileLimit`, when set, bounds the size of the files written.
  Ran extract(const std::string& archive, bool finisher, bool ahead, bool pipe, Pace pace,
              const std::string& dest, rlim_t fileLimit = 0) {
    std::string file = P("a.var");
    vx::testing::WriteFile(file, archive);
    std::unique_ptr<vx::testing::PipeFeeder> feeder;
    int fd = -1;
    if (pipe) {
      feeder = std::make_unique<vx::testing::PipeFeeder>(archive);
      fd = feeder->Fd();
      EXPECT_GE(fd, 0);
    } else {
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    }
    FdSource src(fd, "a.var");
    auto r = NewVArchiveReader(src);
    r->SetDecodeAhead(ahead);
    Gates gates(pace);
    ExtractOptions opts;
    opts.finishAhead = finisher;
    opts.hooks = gates.Hooks();

    Ran run;
    std::thread::id caller = std::this_thread::get_id();
    ::testing::internal::CaptureStderr();
    rlimit was{};
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    if (fileLimit) {
      rlimit small = was;
      small.rlim_cur = fileLimit;
      EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    Error err = vx::testing::ExtractLogged(
        *r, dest,
        [&](const std::string& p) {
          EXPECT_EQ(std::this_thread::get_id(), caller) << "progress comes from the caller's thread";
          struct stat st {};
          run.progress.emplace_back(p, lstat(p.c_str(), &st) == 0);
        },
        opts,
        [&](std::string_view lead, const Error& e) {
          EXPECT_EQ(std::this_thread::get_id(), caller) << "the fatal line comes from the caller's thread";
          run.fatal = std::string(lead) + e.Message();
        });
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    run.err = err.Message();
    run.log = StripLogPrefixes(::testing::internal::GetCapturedStderr());
    run.tree = vx::testing::TreeOf(dest);
    r.reset();
    if (pipe) {
      feeder.reset();
    } else {
      ::close(fd);
    }
    auto norm = [&](std::string& s) {
      for (size_t at; (at = s.find(dest)) != std::string::npos;) s.replace(at, dest.size(), "OUT/");
    };
    norm(run.err);
    norm(run.log);
    norm(run.fatal);
    for (auto& [p, there] : run.progress) norm(p);
    return run;
  }
};

// Archives where an entry's fate depends on what came before it, or where a
// block fails in a file that is filled and in one that is not: each ends
// as the plain loop ends it, from a file and from a pipe, with decoding
// ahead or not, and with either side running ahead.
TEST_F(ExtractFinish, SameAsThePlainLoop) {
  const std::string bigGzip = GzipMember(Mixed(3 << 20, 7));  // decoded by the reader itself
  struct Case {
    const char* name;
    std::function<void(ArchiveBuilder&)> build;
    bool end = true;
  };
  const Case cases[] = {
      {"later entries over the same paths",
       [](ArchiveBuilder& a) {
         a.File("f", 0600).Stored("first").File("f", 0640).Gzip("second");
         a.Dir("d").File("d").Stored("a file over a directory");
         a.File("g").Stored("x").Dir("g");
         a.Symlink("l", "f").Symlink("l", "g");
       }},
      {"a link, then files through it",
       [](ArchiveBuilder& a) {
         a.Dir("real").Symlink("via", "real").File("via/x").Stored("skipped");
         a.Symlink("up", "..").File("up/escape").Gzip("skipped").File("real/y").Stored("kept");
       }},
      {"containment that depends on earlier entries",
       [](ArchiveBuilder& a) {
         a.File("a/../b").Stored("1").Dir("c").File("c/d/../../e").Stored("2");
         a.Symlink("c/s", "/").File("c/s/../f").Stored("3").File("c/t/../../g").Stored("4");
         a.File("../out").Stored("5");
       }},
      {"a read-only directory gets its mode after its files",
       [](ArchiveBuilder& a) {
         a.Dir("ro", 0555).File("ro/f", 0444).Stored("x").Dir("ro/sub", 0500).File("ro/sub/g").Gzip("y");
       }},
      {"many small files in few directories",
       [](ArchiveBuilder& a) {
         for (int i = 0; i < 300; ++i) {
           std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
           a.File(name, 0600 + i % 64);
           if (i % 3 == 0) a.Stored(Mixed(500 + i, i));
           if (i % 3 == 1) a.Gzip(Mixed(700 + i, i));
           if (i % 5 == 0) a.Lz4(Mixed(900 + i, i));
         }
       }},
      {"large payloads of every kind",
       [&](ArchiveBuilder& a) {
         // Not first: the first file waits for the destination to be made.
         a.File("gzip").Gzip(Mixed(900000, 3)).Data(GzipCompression, bigGzip);
         a.File("stored").Stored(Noise(300000)).Stored("tail").Stored(Noise(70000));
         a.File("mixed", 0600, 400000).Stored(Noise(100000)).Gzip(Mixed(200000, 5)).Stored(Noise(100000));
         a.File("lz4").Lz4(Mixed(2 << 20, 4));
       }},
      {"stored files past what the finisher is left to copy",
       [](ArchiveBuilder& a) {
         // More than the finisher's copy backlog: the reader copies some
         // of these itself, inside the kernel, ahead of those queued.
         a.File("first").Stored("1");
         for (int i = 0; i < 12; ++i) {
           a.Dir("s" + std::to_string(i)).File("s" + std::to_string(i) + "/f").Stored(Noise((1 << 20) + i));
         }
       }},
      {"bad blocks in a filled file",
       [](ArchiveBuilder& a) {
         a.File("ok").Gzip("fine");
         a.File("bad").Gzip("kept").Data(GzipCompression, WithBadCrc(GzipMember(Mixed(9000)))).Gzip("never");
         a.File("after").Stored("never");
       }},
      {"a bad LZ4 block in a filled file",
       [](ArchiveBuilder& a) { a.File("bad").Stored("kept").Data(Lz4Compression, "not lz4 at all").File("after"); }},
      {"bad blocks in files not filled",
       [](ArchiveBuilder& a) {
         a.File("../outside").Gzip("x").Data(GzipCompression, WithBadCrc(GzipMember(Mixed(9000))));
         a.Data(Lz4Compression, "junk");
         a.Dir("dir").File("dir").Data(GzipCompression, "junk").Data(Lz4Compression, "junk");
         a.Symlink("lnk", "dir").File("lnk/f").Data(Lz4Compression, "junk");
         a.Dir("d2").Data(GzipCompression, "junk");
         a.File("last").Stored("reached");
       }},
      {"a cut payload in a filled file",
       [](ArchiveBuilder& a) {
         a.File("f").Gzip("ok").File("cut").Gzip(Mixed(4000));
         a.DataWithLength(GzipCompression, 1 << 20, GzipMember(Mixed(5000)));
       },
       false},
      {"a cut stored payload in a filled file",
       [](ArchiveBuilder& a) {
         a.File("first").Stored("1");
         a.File("cut").Stored(Noise(100000)).DataWithLength(NoCompression, 1 << 20, Noise(200000));
       },
       false},
      {"a cut payload in a file not filled",
       [](ArchiveBuilder& a) {
         a.File("f").Gzip("ok").File("../cut").Gzip(Mixed(4000));
         a.DataWithLength(GzipCompression, 1 << 20, GzipMember(Mixed(5000)));
       },
       false},
      {"a cut stored payload in a file not filled",
       [](ArchiveBuilder& a) {
         a.Dir("d").File("d").DataWithLength(NoCompression, 1 << 20, Noise(200000));
       },
       false},
      {"an unknown compression in a file not filled",
       [](ArchiveBuilder& a) { a.File("../x").Stored("a").U8(DataBloc).U8(5).U32(0).File("y").Stored("b"); }},
      {"a header cut short",
       [](ArchiveBuilder& a) { a.File("f").Stored("x").U8(HeaderBloc).U8(TypeReg).I32(5).Raw("ab"); },
       false},
      {"a parent that cannot be made",
       [](ArchiveBuilder& a) {
         a.File("p").Stored("1").File("p/x").Gzip("2").File("after").Stored("3").Dir("late");
       }},
  };
  for (const Case& c : cases) {
    ArchiveBuilder a;
    c.build(a);
    if (c.end) a.End();
    for (bool pipe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pipe ? ", from a pipe" : ", from a file"));
      Ran plain = extract(a.Bytes(), false, false, pipe, Pace::Free, P("plain") + "/");
      ASSERT_FALSE(plain.progress.empty());
      int round = 0;
      for (bool ahead : {false, true}) {
        // Stored payloads left to the finisher move inside the kernel, or
        // (with decoding ahead, here) are read and written.
        FdSource::AllowKernelCopy(!ahead);
        for (Pace pace : {Pace::Free, Pace::SlowFinisher, Pace::SlowReader}) {
          std::string dest = P("t" + std::to_string(round++)) + "/";
          Ran finished = extract(a.Bytes(), true, ahead, pipe, pace, dest);
          EXPECT_EQ(AllowingLater(finished, plain), plain) << "ahead " << ahead << ", pace " << static_cast<int>(pace);
        }
        FdSource::AllowKernelCopy(true);
      }
      std::filesystem::remove_all(Dir());
      std::filesystem::create_directories(Dir());
    }
  }
}

// A file that fails on the finisher's thread ends the run at its own place:
// the files the reader made after it are taken back, the error is the one
// the plain loop logs, and a failure found while a later file's content was
// held wins over that file's own.
TEST_F(ExtractFinish, AFailingFileEndsTheRunAtItsPlace) {
  // Past the file size limit below: held, or a stored payload large enough
  // to be left to the finisher to copy.
  const std::string overs[] = {std::string(24 << 10, 'b'), Noise(200 << 10)};
  struct Case {
    const char* name;
    std::function<void(ArchiveBuilder&)> after;
  };
  const Case cases[] = {
      {"small files after it",
       [](ArchiveBuilder& a) {
         for (int i = 0; i < 100; ++i) a.File("later" + std::to_string(i)).Stored("x");
       }},
      {"a file larger than what is held after it",
       [](ArchiveBuilder& a) { a.File("later-large").Stored(Noise(300 << 10)).File("later").Stored("x"); }},
      {"a bad block after it", [](ArchiveBuilder& a) { a.File("later-bad").Stored("x").Data(GzipCompression, "junk"); }},
      {"a directory after it", [](ArchiveBuilder& a) { a.File("later").Stored("x").Dir("later-dir"); }},
      {"directories with files in them after it",
       [](ArchiveBuilder& a) {
         a.Dir("later-d").File("later-d/f").Stored("x").Dir("later-d/sub").File("later-d/sub/g").Stored("y");
         a.File("later-d/sub/large").Stored(Noise(300 << 10)).Dir("later-e");
       }},
      {"a file whose parent is new after it", [](ArchiveBuilder& a) { a.File("later-dir/f").Stored("x"); }},
      {"a file over an existing one after it",
       [](ArchiveBuilder& a) { a.File("first0").Stored("later").File("later").Stored("x"); }},
  };
  // With many files before it and a slow finisher, the finisher's thread
  // takes the failing file; with few and a slow reader, the finisher sleeps
  // and the reader's thread finishes it when it catches up.
  for (const std::string& over : overs) {
    for (auto [before, pace] : {std::pair{5, Pace::SlowReader}, std::pair{40, Pace::SlowFinisher}}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(before) + " files before, " +
                     std::to_string(over.size()) + " bytes");
        ArchiveBuilder a;
        for (int i = 0; i < before; ++i) a.File("first" + std::to_string(i)).Stored("1");
        a.File("big").Stored(over);
        c.after(a);
        a.End();
        Ran plain = extract(a.Bytes(), false, false, false, Pace::Free, P("plain") + "/", 16 << 10);
        Ran finished = extract(a.Bytes(), true, true, false, pace, P("finished") + "/", 16 << 10);
        // Progress is called before an entry is made, on the reader's thread:
        // entries it made after the failing one were announced, and nothing else.
        ASSERT_GE(finished.progress.size(), plain.progress.size());
        EXPECT_TRUE(std::equal(plain.progress.begin(), plain.progress.end(), finished.progress.begin()));
        finished.progress.resize(plain.progress.size());
        EXPECT_EQ(finished, plain);
        EXPECT_EQ(finished.err, "write OUT/big: file too large");
        EXPECT_EQ(finished.log, "error reading bloc  write OUT/big: file too large\n");
        EXPECT_EQ(finished.tree.size(), before + 1u);
        for (const vx::testing::TreeNode& n : finished.tree) {
          EXPECT_EQ(n.path.find("later"), std::string::npos) << n.path;
        }
        std::filesystem::remove_all(Dir());
        std::filesystem::create_directories(Dir());
      }
    }
  }
}

// The finisher's own bounds: fewer files than a batch, or content larger
// than the bound, still flow, in order, and every file gets its content,
// bits and time.
TEST_F(ExtractFinish, BoundsSmallerThanABatchStillFlow) {
  auto dir = std::make_shared<disk::Dir>();
  ASSERT_FALSE(disk::OpenRoot(Dir().string(), *dir));
  for (size_t maxFiles : {1, 2, 64}) {
    SCOPED_TRACE(maxFiles);
    {
      Finisher f(maxFiles, 1000);
      for (int i = 0; i < 40; ++i) {
        Job job = fileJob(dir, "f" + std::to_string(maxFiles) + "-" + std::to_string(i));
        NewFile& nf = job.file;
        nf.perm = 0600;
        nf.setMode = true;
        nf.mtime = 1000 + i;
        job.content.bytes = std::string(i % 3 == 0 ? 1500 : 10, static_cast<char>('a' + i % 26));
        f.Post(std::move(job));
      }
      std::vector<Job> failed;
      EXPECT_EQ(f.Drain(failed).kind, Outcome::Kind::Created);
      EXPECT_TRUE(failed.empty());
    }
    for (int i = 0; i < 40; ++i) {
      std::string name = P("f" + std::to_string(maxFiles) + "-" + std::to_string(i));
      struct stat st {};
      ASSERT_EQ(::stat(name.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_mtime, 1000 + i);
      EXPECT_EQ(vx::testing::ReadFile(name), std::string(i % 3 == 0 ? 1500 : 10, static_cast<char>('a' + i % 26)));
    }
  }
}

// Opens its gates when it goes: should an assertion end a test early, the
// finisher is let go before it is stopped, a failure and not a hang.
struct OpenAtEnd {
  std::vector<Gate*> gates;
  ~OpenAtEnd() {
    for (Gate* g : gates) g->Open();
  }
};

// Stored stretches copied by writing bytes of their own; the copy at
// `at` passes `gate` first.
class GatedSource : public Source {
 public:
  GatedSource(uint64_t at, Gate& gate) : at_(at), gate_(gate) {}
  Result<size_t> Read(char*, size_t) override { return {0, {}}; }
  uint64_t CopyOut(uint64_t offset, uint64_t n, intptr_t out) const override {
    if (offset == at_) gate_.Pass();
    std::string bytes(n, static_cast<char>('a' + offset % 26));
    return ::write(static_cast<int>(out), bytes.data(), n) == static_cast<ssize_t>(n) ? n : 0;
  }

 private:
  uint64_t at_;
  Gate& gate_;
};

// What the finisher has left to copy falls file by file within a batch, not
// only once the batch is done: the extraction's thread copies a file itself
// only while that is more than the file.
TEST_F(ExtractFinish, CopyBacklogFallsFileByFile) {
  auto dir = std::make_shared<disk::Dir>();
  ASSERT_FALSE(disk::OpenRoot(Dir().string(), *dir));
  Gate copy, batch;
  GatedSource src(1 << 20, copy);
  const std::vector<std::pair<uint64_t, uint64_t>> copies = {{0, 1000}, {1 << 20, 3000}, {2 << 20, 500}};
  // A first batch of nothing holds the finisher until the three files are
  // queued, so that they make one batch.
  Finisher::Hooks hooks;
  hooks.beforeBatch = [&] { batch.Pass(); };
  {
    Finisher f(64, 1 << 20, hooks);
    OpenAtEnd release{{&batch, &copy}};
    f.Post(Job{});  // a directory's job: nothing to finish
    f.Flush();
    ASSERT_TRUE(batch.WaitEntered(std::chrono::seconds(10)));
    for (size_t i = 0; i < copies.size(); ++i) {
      Job job = fileJob(dir, "c" + std::to_string(i));
      job.content.source = &src;
      job.content.stretches = {{0, copies[i].first, copies[i].second}};
      f.Post(std::move(job));
    }
    EXPECT_EQ(f.Backlog(), 4500u);
    batch.Open();
    f.Flush();
    ASSERT_TRUE(copy.WaitEntered(std::chrono::seconds(10)));
    EXPECT_EQ(f.Backlog(), 3500u);  // the first file is copied
    copy.Open();
    std::vector<Job> failed;
    EXPECT_EQ(f.Drain(failed).kind, Outcome::Kind::Created);
    EXPECT_EQ(f.Backlog(), 0u);
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(vx::testing::ReadFile(P("c" + std::to_string(i))),
              std::string(copies[i].second, static_cast<char>('a' + copies[i].first % 26)));
  }
}

// A job that fails hands itself back with every job after it in archive
// order: those queued while it failed, then those posted since. Taken back
// newest first, a directory then comes after the files made in it.
TEST_F(ExtractFinish, AFailingJobHandsBackWhatFollowsInOrder) {
  auto dir = std::make_shared<disk::Dir>();
  ASSERT_FALSE(disk::OpenRoot(Dir().string(), *dir));
  Gate batch;
  Finisher::Hooks hooks;
  hooks.beforeBatch = [&] { batch.Pass(); };
  auto job = [&](const std::string& name, bool bad) {
    Job j = fileJob(dir, name, !bad);
    j.file.perm = 0600;
    j.file.setMode = true;
    return j;
  };
  Finisher f(64, 1 << 20, hooks);
  OpenAtEnd release{{&batch}};
  f.Post(job("first", true));
  // The finisher takes the failing job alone...
  bool entered = false;
  for (int i = 0; i < 5000 && !entered; ++i) {
    f.Flush();
    entered = batch.WaitEntered(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(entered);
  // ... one job is queued while it fails, one posted after.
  f.Post(job("queued", false));
  batch.Open();
  for (int i = 0; i < 5000 && !f.Failed(); ++i) std::this_thread::yield();
  ASSERT_TRUE(f.Failed());
  f.Post(job("posted", false));
  std::vector<Job> failed;
  EXPECT_EQ(f.Drain(failed).kind, Outcome::Kind::Stop);
  std::vector<std::string> names;
  for (const Job& j : failed) names.push_back(j.file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "queued", "posted"}));
}

}  // namespace
}  // namespace vx::varchive
