// Files on a second thread: the extraction makes each regular file and
// holds its content, or writes it when it can be read again; this thread
// writes what is held, copies the stored payloads left to it, sets the
// file's bits and times and closes it, while the extraction reads on. Those
// steps go through the open file, never by its name, so they touch nothing
// that a later entry made.
//
// A job that fails here is not reported from here: Drain hands back the
// failing job and every job after it, still made, for the extraction to
// take back and make again in archive order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disk/writer.h"
#include "format/format.h"
#include "format/source.h"

namespace vx::varchive {

// A file's content as the extraction leaves it to be written: bytes held in
// memory, and stretches of stored payloads still in the archive (read
// anywhere through `source`), each after the first `at` bytes held. Or, for
// a file written straight, the data blocks at `blocksAt` in `source`,
// decoded again should the file have to be made again.
struct Content {
  struct Stretch {
    size_t at;
    uint64_t offset;
    uint64_t length;
  };
  std::string bytes;
  std::vector<Stretch> stretches;
  const Source* source = nullptr;
  int64_t blocksAt = -1;

  // The memory it takes.
  size_t Held() const { return bytes.capacity() + stretches.capacity() * sizeof(Stretch); }
  uint64_t Copied() const;
};

// Writes the content into the file in order; a stretch moves inside the
// kernel where it can, and is read and written in the reader's pieces
// otherwise, so that a failure leaves the file as the reader's own copy
// would, with the same error.
Error WriteContent(Writer& file, const Content& content);

// An entry made ahead: what made it, what undoes it, and what is left to do.
struct Job {
  FileSpec spec;  // joined; to make it again
  Undo undo;
  NewFile file;     // open, for a file; none for a directory
  Content content;  // to write into it, or to write again
  bool written = false;  // the content is in the file already
  // The file is only readied (DiskWriter::Prepare): the finisher makes it.
  bool toMake = false;

  // The memory it holds, its path included.
  size_t Held() const;
};

class Finisher {
 public:
  // Test seams, to pace the two threads: called before a job is queued and
  // before the extraction waits for the finisher, and on the finisher's
  // thread before and after it finishes a batch.
  struct Hooks {
    std::function<void()> beforePost;
    std::function<void()> beforeWait;
    std::function<void()> beforeBatch;
    std::function<void()> afterBatch;
  };

  Finisher(size_t maxJobs, size_t maxBytes, Hooks hooks = {});
  ~Finisher();  // Stop
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;

  // Queues a job, waiting while the queue is full: `maxJobs` (each may hold
  // a file open) and `maxBytes` of memory bound what waits, and as much
  // again may be being finished. After a failure it joins those handed back
  // by Drain. Where no thread can be started, the jobs are finished here.
  void Post(Job job);

  // Whether a queued job failed: Drain then hands it back.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }

  // Bytes of stretches to copy, queued or being finished.
  uint64_t Backlog() const;
  // Jobs queued or being finished.
  size_t Pending() const;

  // The reader is about to wait for input: whatever is queued is finished
  // now rather than when a batch has filled.
  void Flush();

  // Finishes every job queued, on this thread what the finisher has not
  // taken. Created when all were; else the first failure, with `failed`
  // the failing job and every job after it in order, none taken back.
  Outcome Drain(std::vector<Job>& failed);

  // Ends the thread; what is still queued stays as it is.
  void Stop();

 private:
  static constexpr size_t kBatch = 16;

  void run();
  // Finishes jobs in order up to the first that fails, at `done`.
  // `left`, when given, is counted down by what each job copied.
  static Outcome finish(std::vector<Job>& jobs, size_t& done, std::atomic<uint64_t>* left = nullptr);
  // Finishes what is queued on this thread; with mu_ held by `lk`.
  void finishHere(std::unique_lock<std::mutex>& lk);
  // The extraction is about to wait for the finisher; with mu_ held.
  void beforeWait(std::unique_lock<std::mutex>& lk);
  // After a failure, `from` (the failing job first) and what is queued
  // wait to be handed back by Drain; with mu_ held.
  void handBack(std::vector<Job>& from);

  size_t maxJobs_;
  size_t maxBytes_;
  Hooks hooks_;

  mutable std::mutex mu_;
  std::condition_variable wake_;  // the finisher: work, or the end
  std::condition_variable room_;  // the extraction: room, idle, or a failure
  std::vector<Job> queue_;        // waiting, besides the batch being finished
  size_t bytes_ = 0;
  uint64_t copied_ = 0;   // bytes of stretches waiting
  // ... and still to copy in the batch being finished, counted down job by
  // job, so that the extraction sees the finisher's work as it goes.
  std::atomic<uint64_t> copying_{0};
  std::vector<Job> left_;  // from the failing job on
  Outcome failure_;
  std::atomic<bool> failed_{false};
  bool busy_ = false;     // a batch is taken and not yet done
  size_t taken_ = 0;      // ... of so many jobs
  bool waiting_ = false;  // the finisher sleeps until woken
  bool draining_ = false;  // the extraction waits to take the queue itself
  bool ending_ = false;
  bool threadless_ = false;  // no thread could be started
  std::thread thread_;       // started by the first Post
};

}  // namespace vx::varchive
