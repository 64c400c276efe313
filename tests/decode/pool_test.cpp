#include "decode/pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "support/gate.h"
#include "support/run.h"
#include "support/sources.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "decode/decode.h"
#include "format/read_ahead.h"
#include "format/reader.h"
#include "format/source.h"

namespace vx::varchive {
namespace {

using vx::testing::ArchiveBuilder;
using vx::testing::BadStretchSource;
using vx::testing::FileLikeSource;
using vx::testing::FullDiskWriter;
using vx::testing::Gate;
using vx::testing::GzipMember;
using vx::testing::Lz4LegacyFrame;
using vx::testing::Mixed;
using vx::testing::Noise;
using vx::testing::StripLogPrefixes;
using vx::testing::TrickleSource;
using vx::testing::WithBadCrc;

// Counts up and lets a thread wait for a count.
class Counter {
 public:
  void Add() {
    std::lock_guard lk(mu_);
    ++n_;
    cv_.notify_all();
  }
  void WaitFor(int n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return n_ >= n; });
  }
  int Get() {
    std::lock_guard lk(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

std::shared_ptr<DecodeJob> jobOf(int8_t code, const std::string& payload) {
  auto job = std::make_shared<DecodeJob>();
  job->code = code;
  job->length = payload.size();
  job->payload = std::make_unique<PageBuffer>();
  EXPECT_TRUE(job->payload->Grow(std::max<size_t>(payload.size(), 1)));
  std::copy(payload.begin(), payload.end(), job->payload->data());
  job->output = std::make_unique<PageBuffer>();
  EXPECT_TRUE(job->output->Grow(DecodeJob::kOutput));
  return job;
}

vx::testing::Decoded direct(int8_t code, const std::string& payload) {
  vx::testing::Decoded d;
  StringWriter out;
  MemoryInput in(payload);
  Decoders dec;
  d.err = DecodePayload(dec, code, in, out, d.written);
  d.out = std::move(out.data);
  return d;
}

// A job gives the reader's own decoding, or says it did not fit: then only
// for content larger than its output, or a legacy LZ4 frame on a worker.
TEST(DecodePool, AJobDecodesAsTheReaderWouldOrSaysItDidNotFit) {
  struct Case {
    const char* name;
    int8_t code;
    std::string payload;
    bool fitsOnWorker;
    bool fitsOnReader;
  };
  const Case cases[] = {
      {"gzip", GzipCompression, GzipMember(Mixed(100000, 1)), true, true},
      {"LZ4 frame", Lz4Compression, vx::testing::Lz4Frame(Mixed(70000, 2)), true, true},
      {"gzip with a bad CRC", GzipCompression, WithBadCrc(GzipMember(Mixed(50000, 3))), true, true},
      {"legacy LZ4", Lz4Compression, Lz4LegacyFrame(Mixed(30000, 4)), false, true},
      {"exactly the output", GzipCompression, GzipMember(Mixed(DecodeJob::kOutput, 5)), true, true},
      {"one byte more", Lz4Compression, vx::testing::Lz4Frame(std::string(DecodeJob::kOutput + 1, 'z')), false,
       false},
      {"not gzip", GzipCompression, "not gzip at all", true, true},
      {"empty LZ4", Lz4Compression, "", true, true},
  };
  for (const Case& c : cases) {
    for (bool worker : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (worker ? " on a worker" : " on the reader's thread"));
      auto job = jobOf(c.code, c.payload);
      Decoders d;
      d.largeBlocks = !worker;
      job->Run(d);
      EXPECT_EQ(job->fits, worker ? c.fitsOnWorker : c.fitsOnReader);
      if (!job->fits) continue;
      vx::testing::Decoded want = direct(c.code, c.payload);
      EXPECT_TRUE(job->Content() == want.out);
      EXPECT_EQ(job->err.Message(), want.err.Message());
    }
  }
}

// Jobs run first in, first out; one that nobody began is taken back whole.
TEST(DecodePool, RunsInOrderAndGivesBackWhatNobodyBegan) {
  DecodePool pool(0);
  std::vector<std::shared_ptr<DecodeJob>> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back(jobOf(GzipCompression, GzipMember(Mixed(1000, i))));
    ASSERT_TRUE(pool.Submit(jobs.back()));
  }
  Decoders d;
  ASSERT_TRUE(pool.RunOne(d));
  EXPECT_EQ(jobs[0]->Content(), Mixed(1000, 0));
  EXPECT_EQ(jobs[1]->size, 0u);
  EXPECT_FALSE(pool.Collect(*jobs[1], d));  // taken back: the caller decodes it
  EXPECT_EQ(jobs[1]->size, 0u);
  EXPECT_TRUE(pool.Collect(*jobs[0], d));
  ASSERT_TRUE(pool.RunOne(d));
  EXPECT_EQ(jobs[2]->Content(), Mixed(1000, 2));
  EXPECT_FALSE(pool.RunOne(d));
}

// The waiting thread decodes the jobs after the one it waits for, then
// waits: the worker finishes its job only once the waiter blocks.
TEST(DecodePool, AWaiterRunsTheJobsAfterItsOwnThenWaits) {
  Gate gate;
  Counter started;
  std::mutex mu;
  std::vector<std::thread::id> ranOn(4);
  DecodePool::Hooks hooks;
  std::vector<std::shared_ptr<DecodeJob>> jobs;
  for (int i = 0; i < 4; ++i) jobs.push_back(jobOf(Lz4Compression, vx::testing::Lz4Frame(Mixed(5000, i))));
  hooks.beforeRun = [&](DecodeJob& job) {
    {
      std::lock_guard lk(mu);
      for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].get() == &job) ranOn[i] = std::this_thread::get_id();
      }
    }
    if (&job == jobs[0].get()) {
      started.Add();
      gate.Pass();
    }
  };
  hooks.beforeWait = [&] { gate.Open(); };
  DecodePool pool(1, hooks);
  ASSERT_EQ(pool.Threads(), 1u);
  ASSERT_TRUE(pool.Submit(jobs[0]));
  started.WaitFor(1);  // the worker holds job 0 at the gate
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(pool.Submit(jobs[i]));
  Decoders d;
  ASSERT_TRUE(pool.Collect(*jobs[0], d));
  EXPECT_EQ(jobs[0]->Content(), Mixed(5000, 0));
  std::lock_guard lk(mu);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(ranOn[i], std::this_thread::get_id()) << i;
    EXPECT_TRUE(pool.Collect(*jobs[i], d));
    EXPECT_EQ(jobs[i]->Content(), Mixed(5000, i));
  }
  EXPECT_NE(ranOn[0], std::this_thread::get_id());
}

// Stopping, or destroying the pool, with jobs queued and one running: the
// queued ones are dropped, the running one finishes on buffers that only the
// worker still holds, and the worker is joined.
TEST(DecodePool, StopsWithJobsQueuedAndOneRunning) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "stopped");
    Gate gate;
    Counter started, finished;
    DecodePool::Hooks hooks;
    hooks.beforeRun = [&](DecodeJob&) {
      started.Add();
      gate.Pass();
    };
    hooks.onStop = [&] { gate.Open(); };
    auto pool = std::make_unique<DecodePool>(1, hooks);
    std::vector<std::shared_ptr<DecodeJob>> jobs;
    for (int i = 0; i < 4; ++i) {
      jobs.push_back(jobOf(GzipCompression, GzipMember(Mixed(200000, i))));
      ASSERT_TRUE(pool->Submit(jobs.back()));
    }
    started.WaitFor(1);
    std::weak_ptr<DecodeJob> running = jobs[0];
    if (destroy) {
      jobs.clear();  // the running job now lives only on the worker
      pool.reset();
      EXPECT_TRUE(running.expired());
    } else {
      pool->Stop();
      Decoders d;
      EXPECT_TRUE(pool->Collect(*jobs[0], d));
      EXPECT_EQ(jobs[0]->Content(), Mixed(200000, 0));
      for (int i = 1; i < 4; ++i) EXPECT_FALSE(pool->Collect(*jobs[i], d)) << i;
      EXPECT_FALSE(pool->Submit(jobOf(GzipCompression, "")));
    }
    EXPECT_EQ(started.Get(), 1);
  }
}

// One step of a walk over an archive, as the extraction takes it.
struct Step {
  std::string what;
  std::string out;
  int64_t written = 0;
  std::string err;
  int type = 0;
  bool operator==(const Step&) const = default;
};

// Walks an archive as Extract does: each entry from Next, then the data
// blocks of a regular file into an output one ReadBloc at a time, except for
// files named "skip*", whose blocks Next passes over. Ends at the first error
// or the end; `between` runs before every step.
std::vector<Step> walk(VArchiveReader& r, const std::function<void()>& between = {}) {
  std::vector<Step> steps;
  for (;;) {
    if (between) between();
    auto [spec, err] = r.Next();
    steps.push_back({"entry " + spec.Path + " " + spec.Type, {}, 0, err.Message(), r.nextBlocType});
    if (err) return steps;
    if (spec.Type != "File" || spec.Path.starts_with("skip")) continue;
    while (r.nextBlocType == DataBloc) {
      if (between) between();
      StringWriter out;
      auto [written, berr] = r.ReadBloc(&out);
      steps.push_back({"block", std::move(out.data), written, berr.Message(), r.nextBlocType});
      if (berr) return steps;
    }
  }
}

void expectSameSteps(const std::vector<Step>& got, const std::vector<Step>& want) {
  EXPECT_EQ(got.size(), want.size());
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] == want[i]) continue;
    ADD_FAILURE() << "step " << i << " (" << want[i].what << "): got " << got[i].out.size() << " bytes, "
                  << got[i].written << " written, error \"" << got[i].err << "\", type " << got[i].type
                  << "; want " << want[i].out.size() << " bytes, " << want[i].written << " written, error \""
                  << want[i].err << "\", type " << want[i].type;
    return;
  }
}

// Where the test's "worker" stands relative to the reader's thread.
enum class Timing {
  Unbegun,  // no worker: the reader takes each job back and decodes it itself
  Ahead,    // every job queued is done before the reader takes the next step
  Behind,   // the worker holds each job it takes until the reader waits for it
  Free,     // a worker left to its own pace
};

const char* nameOf(Timing t) {
  switch (t) {
    case Timing::Unbegun:
      return "no worker";
    case Timing::Ahead:
      return "worker ahead";
    case Timing::Behind:
      return "worker behind";
    default:
      return "free worker";
  }
}

// A reader that reads ahead with a pool driven as `timing` says.
struct AheadReader {
  AheadReader(Source& src, Timing timing) : timing(timing) {
    DecodePool::Hooks hooks;
    size_t threads = 0;
    if (timing == Timing::Behind) {
      hooks.beforeRun = [this](DecodeJob&) {
        if (std::this_thread::get_id() == readerThread) return;
        {
          std::lock_guard lk(mu);
          ++held;
          heldChanged.notify_all();
        }
        gate.Pass();
        std::lock_guard lk(mu);
        --held;
      };
      hooks.beforeWait = [this] {
        ++waits;
        gate.Give();
      };
      hooks.onStop = [this] { gate.Open(); };
      threads = 1;
    } else if (timing == Timing::Free) {
      threads = 1;
    }
    workerDecoders.largeBlocks = false;
    pool = std::make_shared<DecodePool>(threads, hooks);
    reader = NewVArchiveReader(src);
    reader->SetDecodeAhead(true);
    reader->SetDecodePool(pool);
  }
  ~AheadReader() { pool->Stop(); }

  std::vector<Step> Walk() {
    return walk(*reader, [this] {
      if (timing == Timing::Ahead) {
        while (pool->RunOne(workerDecoders)) ++ranAhead;
      } else if (timing == Timing::Behind) {
        // The worker holds a job before the reader goes on, if one is queued.
        std::unique_lock lk(mu);
        heldChanged.wait(lk, [this] { return held > 0 || pool->Queued() == 0; });
      }
    });
  }

  Timing timing;
  std::thread::id readerThread = std::this_thread::get_id();
  Gate gate;
  std::mutex mu;
  std::condition_variable heldChanged;
  int held = 0;  // jobs the worker holds at the gate
  std::atomic<int> waits = 0;
  int ranAhead = 0;
  Decoders workerDecoders;
  std::shared_ptr<DecodePool> pool;
  std::unique_ptr<VArchiveReader> reader;
};

// Every sort of block the look-ahead meets, then more entries. Most files
// declare their true size, which sizes the output a block is decoded into
// ahead; some declare less (or nothing), so that their blocks outgrow it.
ArchiveBuilder mixedArchive() {
  std::string incompressible = vx::testing::Noise(DecodeJob::kOutput + 4096);
  ArchiveBuilder a;
  a.File("f1", 0644, 170005).Gzip(Mixed(100000, 1)).Lz4(Mixed(70000, 2)).Stored("plain");
  a.File("f2", 0644, 30000).Data(Lz4Compression, Lz4LegacyFrame(Mixed(30000, 4)));
  a.File("f3", 0644, 2 * DecodeJob::kOutput + 1)
      .Gzip(std::string(DecodeJob::kOutput + 1, 'z'))
      .Gzip(Mixed(DecodeJob::kOutput, 5));
  a.Dir("d").Gzip("after a directory");
  a.Symlink("l", "f1").Lz4("after a link");
  a.File("skip1").Gzip(Mixed(20000, 6)).Data(GzipCompression, "not gzip, never shown");
  a.File("f4", 0644, 1000).Gzip(incompressible).Lz4("").Gzip("");
  for (int i = 0; i < 12; ++i) {
    int n = 30000 + i * 1000;
    a.File("g" + std::to_string(i), 0644, i % 4 == 3 ? n - 1 : n).Gzip(Mixed(n, i + 20));
  }
  a.File("f5").Data(GzipCompression, "not gzip at all").Gzip("never reached");
  return a;
}

// With a failing block in the middle: its content, then its error, while
// jobs after it are queued.
ArchiveBuilder failingArchive() {
  ArchiveBuilder a;
  for (int i = 0; i < 3; ++i) a.File("a" + std::to_string(i), 0644, 40000).Gzip(Mixed(40000, i));
  a.File("bad", 0644, 50004).Gzip("kept").Data(GzipCompression, WithBadCrc(GzipMember(Mixed(50000, 9)))).Gzip("never");
  for (int i = 0; i < 6; ++i) a.File("b" + std::to_string(i), 0644, 40000).Lz4(Mixed(40000, i + 10));
  a.End();
  return a;
}

const Timing kTimings[] = {Timing::Unbegun, Timing::Ahead, Timing::Behind, Timing::Free};

// Reading ahead gives, step by step, what the reader's own decoding gives:
// the same entries, bytes, counts, errors and next block types, from a file
// and from a pipe, whichever thread decodes each block and when.
TEST(DecodeAhead, SameStepsAsTheReadersOwnDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  ArchiveBuilder open = mixedArchive();
  // Inside the payload of the last block but three.
  const auto& starts = open.BlockStarts();
  size_t cut = (starts[starts.size() - 6] + starts[starts.size() - 5]) / 2;
  const Case cases[] = {
      {"every sort of block", mixedArchive().End().Bytes()},
      {"a failing block", failingArchive().Bytes()},
      {"cut inside a payload", open.Bytes().substr(0, cut)},
      {"no end marker", open.Bytes()},
  };
  for (const Case& c : cases) {
    for (bool pipe : {false, true}) {
      auto source = [&]() -> std::unique_ptr<Source> {
        if (pipe) return std::make_unique<TrickleSource>(c.bytes, 50000);
        return std::make_unique<BytesSource>(c.bytes);
      };
      auto plainSrc = source();
      auto plain = NewVArchiveReader(*plainSrc);
      std::vector<Step> want = walk(*plain);
      ASSERT_GT(want.size(), 5u);
      for (Timing t : kTimings) {
        SCOPED_TRACE(std::string(c.name) + (pipe ? ", from a pipe, " : ", from a file, ") + nameOf(t));
        auto src = source();
        AheadReader r(*src, t);
        expectSameSteps(r.Walk(), want);
        if (t == Timing::Ahead) {
          EXPECT_GT(r.ranAhead, 5);
        }
        if (t == Timing::Behind) {
          EXPECT_GT(r.waits.load(), 0);
        }
      }
    }
  }
}

// Without worker threads (the test runs the jobs): read errors and cuts met
// while reading ahead come back at the step where the reader's own reading
// meets them.
TEST(ReadAhead, ReadErrorsAndCutsAtTheSameSteps) {
  ArchiveBuilder a;
  a.File("f1").Gzip(Mixed(3000, 1)).Lz4(Mixed(2000, 2));
  a.Dir("d");
  a.File("skip").Gzip(Mixed(1500, 3));
  a.File("f2").Stored("stored").Gzip(Mixed(2500, 4));
  a.Symlink("l", "f1");
  a.File("f3").Lz4(Mixed(1000, 5)).Gzip(Mixed(900, 6));
  const std::string bytes = a.End().Bytes();
  // Around every block's start (its type byte ends the block before), and
  // every few bytes inside.
  std::vector<size_t> offsets;
  for (size_t start : a.BlockStarts()) {
    for (size_t at = start > 2 ? start - 2 : 0; at < start + 3; ++at) offsets.push_back(at);
  }
  for (size_t at = 0; at < bytes.size(); at += 17) offsets.push_back(at);
  for (size_t at : offsets) {
    for (bool cut : {false, true}) {
      SCOPED_TRACE((cut ? "cut at " : "read error at ") + std::to_string(at));
      auto source = [&]() -> std::unique_ptr<Source> {
        if (cut) return std::make_unique<TrickleSource>(bytes.substr(0, at), 300);
        return std::make_unique<FileLikeSource>(bytes, at);
      };
      auto plainSrc = source();
      auto plain = NewVArchiveReader(*plainSrc);
      if (!plain) continue;
      std::vector<Step> want = walk(*plain);
      auto src = source();
      AheadReader r(*src, Timing::Ahead);
      expectSameSteps(r.Walk(), want);
    }
  }
}

// From a file, most of a long payload is sought over when its entry is
// passed over, and read by whoever decodes it when it is read ahead. A bad
// stretch of the file fails where the reader's own reading meets it, or not
// at all, whichever thread reads it and when.
TEST(ReadAhead, BadStretchesOfAFileAtTheSameSteps) {
  ArchiveBuilder a;
  a.File("f1", 0644, 90000).Gzip(Noise(90000));
  a.File("skip", 0644, 200000).Gzip(Noise(200000));
  a.File("f2", 0644, 153000).Lz4(Noise(150000)).Gzip(Mixed(3000, 1));
  a.File("f3", 0644, 1000).Gzip(Mixed(1000, 2));
  auto bytes = std::make_shared<const std::string>(a.End().Bytes());
  // The start of every block, and places inside it.
  std::vector<size_t> offsets;
  const auto& starts = a.BlockStarts();
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : bytes->size();
    for (size_t at = starts[k]; at < end; at += std::max<size_t>(1, (end - starts[k]) / 6)) offsets.push_back(at);
  }
  for (size_t at : offsets) {
    for (size_t length : {std::string::npos, size_t{512}}) {
      SCOPED_TRACE("bad from " + std::to_string(at) + (length == std::string::npos ? " on" : " for 512 bytes"));
      BadStretchSource plainSrc(bytes, at, length);
      auto plain = NewVArchiveReader(plainSrc);
      if (!plain) continue;
      std::vector<Step> want = walk(*plain);
      for (Timing t : kTimings) {
        SCOPED_TRACE(nameOf(t));
        BadStretchSource src(bytes, at, length);
        AheadReader r(src, t);
        expectSameSteps(r.Walk(), want);
      }
    }
  }
}

// What reading ahead submits: compressed blocks of regular files only, at
// most ReadAhead::kJobs at a time however many wait, from a pipe too.
TEST(ReadAhead, SubmitsOnlyFileBlocksWithinItsBounds) {
  ArchiveBuilder a;
  a.Dir("d").Gzip("after a directory");
  a.Symlink("l", "x").Lz4("after a link");
  a.File("f").Stored("stored");
  for (int i = 0; i < 20; ++i) a.File("g" + std::to_string(i)).Gzip(Mixed(1000, i));
  const std::string bytes = a.End().Bytes();
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "file");
    std::unique_ptr<Source> src;
    if (pipe) {
      src = std::make_unique<TrickleSource>(bytes, 4096);
    } else {
      src = std::make_unique<BytesSource>(bytes);
    }
    std::vector<std::string> ran;
    std::mutex mu;
    DecodePool::Hooks hooks;
    hooks.beforeRun = [&](DecodeJob& job) {
      StringWriter out;
      int64_t written = 0;
      MemoryInput in(job.Payload());
      Decoders d;
      (void)DecodePayload(d, job.code, in, out, written);
      std::lock_guard lk(mu);
      ran.push_back(out.data);
    };
    auto pool = std::make_shared<DecodePool>(0, hooks);
    auto r = NewVArchiveReader(*src);
    r->SetDecodeAhead(true);
    r->SetDecodePool(pool);
    Decoders d;
    size_t most = 0;
    auto [spec, err] = r->Next();
    ASSERT_FALSE(err) << err.Message();
    for (int steps = 0; !err; ++steps) {
      size_t n = 0;
      while (pool->RunOne(d)) ++n;
      most = std::max(most, n);
      err = r->Next().err;
    }
    EXPECT_TRUE(err.Is(EndOfStream())) << err.Message();
    EXPECT_EQ(most, ReadAhead::kJobs);
    ASSERT_EQ(ran.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ran[i], Mixed(1000, i)) << i;
  }
}

// A large file's compressed blocks wait for the workers as many as the
// byte bound allows, each counted by what its buffers take: its payload at
// its own size, its output at the reused 1 MiB. Counted as a second 1 MiB,
// payloads of half a block let only two wait.
TEST(ReadAhead, LargeBlocksWaitAsManyAsTheByteBoundAllows) {
  const std::string block = Noise(512 << 10) + std::string(512 << 10, 'z');
  constexpr int kBlocks = 8;
  ArchiveBuilder a;
  a.File("big", 0644, kBlocks * static_cast<int64_t>(block.size()));
  for (int i = 0; i < kBlocks; ++i) a.Gzip(block);
  const std::string bytes = a.End().Bytes();

  size_t waiting = 0;
  size_t held = 0;
  DecodePool::Hooks hooks;
  hooks.beforeRun = [&](DecodeJob& job) {
    ++waiting;
    held += job.length + job.output->capacity();
  };
  auto pool = std::make_shared<DecodePool>(0, hooks);
  BytesSource src(bytes);
  auto r = NewVArchiveReader(src);
  r->SetDecodeAhead(true);
  r->SetDecodePool(pool);
  ASSERT_FALSE(r->Next().err);
  Decoders d;
  while (pool->RunOne(d)) {
  }
  EXPECT_GE(waiting, 3u);
  EXPECT_LE(held, ReadAhead::kBytes);

  StringWriter out;
  std::string want;
  for (int i = 0; i < kBlocks; ++i) {
    ASSERT_FALSE(r->ReadBloc(&out).err) << i;
    want += block;
    while (pool->RunOne(d)) {
    }
  }
  EXPECT_TRUE(out.data == want);  // 8 MiB: not printed on failure
  EXPECT_TRUE(r->Next().err.Is(EndOfStream()));
}

// The output refuses a block decoded ahead: its own error comes back.
TEST(ReadAhead, ARefusedWriteReturnsTheOutputsOwnError) {
  std::string content = Mixed(300000, 9);
  std::string bytes = ArchiveBuilder().File("f").Gzip(content).Lz4(content).End().Bytes();
  BytesSource src(bytes);
  AheadReader r(src, Timing::Ahead);
  ASSERT_FALSE(r.reader->Next().err);
  while (r.pool->RunOne(r.workerDecoders)) {
  }
  FullDiskWriter out(0);
  auto [written, err] = r.reader->ReadBloc(&out);
  EXPECT_EQ(err.Message(), "write out/big.bin: no space left on device");
  EXPECT_EQ(written, 0);
}

struct Outcome {
  std::string err;
  std::string log;
  std::vector<vx::testing::TreeNode> tree;
};

class ExtractAhead : public vx::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A pipe's feeder stopped early by the extraction sees EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
  }

  // Extracts from the file, or through a pipe fed by a thread of its own.
  Outcome extract(const std::string& archive, bool ahead, bool pipe, const std::string& dest,
                  std::shared_ptr<DecodePool> pool = nullptr,
                  const std::function<void(const std::string&)>& progress = {},
                  const std::function<void()>& afterExtract = {}) {
    std::string file = P("a.var");
    vx::testing::WriteFile(file, archive);
    std::unique_ptr<vx::testing::PipeFeeder> feeder;
    FILE* f = nullptr;
    std::unique_ptr<FdSource> src;
    if (pipe) {
      feeder = std::make_unique<vx::testing::PipeFeeder>(archive);
      EXPECT_GE(feeder->Fd(), 0);
      src = std::make_unique<FdSource>(feeder->Fd(), "a.var");
    } else {
      f = fopen(file.c_str(), "rb");
      src = std::make_unique<FdSource>(fileno(f), file);
    }
    auto r = NewVArchiveReader(*src);
    r->SetDecodeAhead(ahead);
    if (pool) r->SetDecodePool(pool);
    ::testing::internal::CaptureStderr();
    Error err = vx::testing::ExtractLogged(*r, dest, progress);
    if (afterExtract) afterExtract();
    Outcome o{err.Message(), StripLogPrefixes(::testing::internal::GetCapturedStderr()),
              vx::testing::TreeOf(dest)};
    r.reset();
    feeder.reset();
    if (f) fclose(f);
    // The log names the destination; both runs must read alike.
    for (size_t at; (at = o.log.find(dest)) != std::string::npos;) o.log.replace(at, dest.size(), "OUT/");
    return o;
  }
};

// Whole extractions with and without reading ahead end alike: the same
// files, modes, times, contents, log and error, from a file and from a pipe,
// whatever the worker managed to do meanwhile. Each archive mixes what the
// look-ahead may meet.
TEST_F(ExtractAhead, SameOutcomeWithAndWithout) {
  auto many = [](ArchiveBuilder& a, int from, int n) {
    for (int i = from; i < from + n; ++i) {
      std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
      a.File(name, 0600 + i % 64);
      if (i % 4 == 0) a.Lz4(Mixed(40000 + i * 1000, i));
      a.Gzip(Mixed(60000 + i * 500, i + 100));
      if (i % 5 == 0) a.Stored("tail");
    }
  };
  struct Case {
    const char* name;
    std::function<void(ArchiveBuilder&)> build;
  };
  const Case cases[] = {
      {"all good", [&](ArchiveBuilder& a) { many(a, 0, 30); }},
      {"bad block in an extracted file",
       [&](ArchiveBuilder& a) {
         many(a, 0, 10);
         a.File("bad").Gzip("kept").Data(GzipCompression, WithBadCrc(GzipMember(Mixed(9000)))).Gzip("never");
         many(a, 10, 5);
       }},
      {"bad blocks in entries not extracted",
       [&](ArchiveBuilder& a) {
         many(a, 0, 6);
         a.File("../outside").Gzip(Mixed(5000)).Data(GzipCompression, "junk");
         a.Dir("dir").Data(Lz4Compression, "junk");
         many(a, 6, 6);
       }},
      {"cut inside a payload",
       [&](ArchiveBuilder& a) {
         many(a, 0, 8);
         a.File("cut").Gzip(Mixed(4000)).DataWithLength(GzipCompression, 1 << 20, GzipMember(Mixed(5000)));
       }},
  };
  for (const Case& c : cases) {
    ArchiveBuilder a;
    c.build(a);
    if (std::string(c.name) != "cut inside a payload") a.End();
    for (bool pipe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pipe ? ", from a pipe" : ", from a file"));
      Outcome without = extract(a.Bytes(), false, pipe, P("plain") + "/");
      for (int round = 0; round < 3; ++round) {
        Outcome with = extract(a.Bytes(), true, pipe, P("ahead" + std::to_string(round)) + "/");
        EXPECT_EQ(with.err, without.err);
        EXPECT_EQ(with.log, without.log);
        EXPECT_TRUE(with.tree == without.tree) << "trees differ in round " << round;
      }
      EXPECT_FALSE(without.tree.empty());
      std::filesystem::remove_all(Dir());
      std::filesystem::create_directories(Dir());
    }
  }
}

// Whether Extract returns early on a failing block or at the end, with
// jobs queued and one running (held on the worker until the pool stops, and
// passed over by the extraction), the workers are stopped and joined before
// it returns, and the outcome is the reader's own.
TEST_F(ExtractAhead, TheWorkersStopBeforeExtractReturns) {
  for (bool failing : {true, false}) {
    SCOPED_TRACE(failing ? "a failing block" : "the end");
    ArchiveBuilder a;
    a.File("../outside").Gzip(Mixed(30000, 1));
    std::string second = GzipMember(Mixed(30000, 2));
    a.File("second").Data(GzipCompression, failing ? WithBadCrc(second) : second);
    for (int i = 0; i < 4; ++i) a.File("later" + std::to_string(i)).Gzip(Mixed(30000, i + 3));
    std::string bytes = a.End().Bytes();

    Gate gate;
    Counter started;
    std::atomic<bool> stopped = false;
    DecodePool::Hooks hooks;
    hooks.beforeRun = [&](DecodeJob&) {
      started.Add();
      gate.Pass();
    };
    hooks.onStop = [&] {
      stopped = true;
      gate.Open();
    };
    auto pool = std::make_shared<DecodePool>(1, hooks);
    // The first entry comes once the look-ahead has submitted its jobs: the
    // worker then holds the first of them.
    auto progress = [&](const std::string& path) {
      if (path.ends_with("../outside")) started.WaitFor(1);
    };
    bool stoppedAtReturn = false;
    Outcome o = extract(bytes, true, false, P("out") + "/", pool, progress, [&] { stoppedAtReturn = stopped; });
    EXPECT_TRUE(stoppedAtReturn);
    EXPECT_EQ(started.Get(), 1);
    EXPECT_EQ(pool.use_count(), 1);
    Outcome without = extract(bytes, false, false, P("plain") + "/");
    EXPECT_EQ(o.err, failing ? "gzip decompression failed" : "");
    EXPECT_EQ(o.err, without.err);
    EXPECT_EQ(o.log, without.log);
    EXPECT_TRUE(o.tree == without.tree);
  }
}

}  // namespace
}  // namespace vx::varchive
