// Decoding ahead as a plain pipeline: the reader reads blocks ahead of the
// one it hands out and submits each compressed payload, held in memory or
// left in the archive file, as a self-contained job; workers take jobs first
// in, first out and run them; the reader takes the results back in archive
// order. The queue and the jobs' states are the only shared state, under one
// mutex.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "decode/decode.h"
#include "decode/page_buffer.h"
#include "format/source.h"

namespace vx::varchive {

// One payload, held whole in memory once fetched, decoded into an output
// buffer of at most kOutput bytes (less for a smaller file). Whoever runs it
// owns it meanwhile; the submitter reads the results once the pool says it
// is done.
struct DecodeJob {
  static constexpr size_t kOutput = size_t{1} << 20;

  int8_t code = 0;
  std::unique_ptr<PageBuffer> payload;
  size_t length = 0;
  std::unique_ptr<PageBuffer> output;  // at most kOutput bytes
  // The payload's bytes from `got` on, when they are still in the archive:
  // read by whoever runs the job, or by Fetch.
  std::unique_ptr<Source> rest;
  size_t got = 0;

  // Results. `fits` false: the content did not fit the output, or needed
  // more memory than the runner's decoders may take; `size` and `err` then
  // mean nothing, and the submitter decodes the payload again itself.
  size_t size = 0;
  Error err;
  bool fits = true;

  std::string_view Payload() const { return {payload->data(), length}; }
  // Reads what `rest` still holds of the payload, once. A failure is the
  // job's result, as reading the payload in order meets it.
  Error Fetch();
  std::string_view Content() const { return {output->data(), size}; }
  // Decodes the payload into the output with the runner's decoders.
  void Run(Decoders& d);

 private:
  friend class DecodePool;
  Error readErr_;  // Fetch's failure
  enum class State { Queued, Running, Done, Dropped };
  State state = State::Dropped;  // under the pool's mutex
};

class DecodePool {
 public:
  // Test seams, each called without the pool's lock held: on a worker before
  // it runs a job, on the thread that waits for a running job before it
  // first blocks, and by Stop before it joins the workers.
  struct Hooks {
    std::function<void(DecodeJob&)> beforeRun;
    std::function<void()> beforeWait;
    std::function<void()> onStop;
  };

  // Jobs queued and not begun, at most.
  static constexpr size_t kQueue = 16;

  // Starts `workers` threads (fewer when the system refuses some). With none,
  // jobs run only where Collect or RunOne run them.
  explicit DecodePool(size_t workers, Hooks hooks = {});
  ~DecodePool();
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  // Workers worth starting here: one less than the processors this process
  // may run on.
  static size_t Workers();
  size_t Threads() const { return threads_.size(); }
  // Jobs queued and not begun.
  size_t Queued();

  // Queues the job. False when the queue is full or the pool stopped: the
  // job is then not the pool's, and the submitter decodes it itself.
  bool Submit(std::shared_ptr<DecodeJob> job);
  // Takes a submitted job back. False when nobody had begun it (or the pool
  // dropped it): the caller then decodes its payload itself, or lets it go.
  // True once it is done, its results standing; while another thread runs
  // it, this one runs queued jobs with `d` rather than block.
  bool Collect(DecodeJob& job, Decoders& d);
  // Lets a submitted job go: taken out of the queue when nobody began it.
  // True when no thread runs it, so that its buffers are the caller's again.
  bool Drop(DecodeJob& job);
  // Runs the first queued job on this thread; false when none is queued.
  bool RunOne(Decoders& d);
  // Drops the jobs not begun, lets the running ones finish and joins the
  // workers. Jobs submitted after it are refused.
  void Stop();

 private:
  void work();
  // A queued job out of the queue; with the lock held.
  void unqueue(DecodeJob& job);
  // Runs the first queued job with `lk` held before and after, unlocked
  // meanwhile.
  void runFront(std::unique_lock<std::mutex>& lk, Decoders& d);

  Hooks hooks_;
  std::mutex mu_;
  std::condition_variable queued_;  // a job was queued, or the pool stops
  std::condition_variable done_;    // a job is done
  std::deque<std::shared_ptr<DecodeJob>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vx::varchive
