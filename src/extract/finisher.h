// Files on a second thread: the extraction creates each regular file in
// archive order and holds its content, or writes it when it is large; this
// thread writes what is held, copies the stored payloads left to it, sets
// the file's bits and times and closes it, while the extraction reads on.
// Those steps go through the open file, never by its name, so they touch
// nothing that a later entry made, and they are the same whichever thread
// takes them.
//
// Only what a file's own steps can do is left to this thread. The
// extraction makes a new directory ahead too, as nothing else changes for
// it, and catches up (Drain) before anything else that another entry's fate
// may hang on: a link, a file that replaces something, a missing parent, a
// line in the log, an error, the end. A file that fails here ends the run
// as it would have at its place in the archive: the files and directories
// made after it are taken back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disk/writer.h"
#include "format/source.h"

namespace vx::varchive {

// A file's content as the extraction leaves it to be written: bytes held in
// memory, and stretches of a stored payload still in the archive (a regular
// file, read anywhere through `source`), each after the first `at` bytes
// held.
struct Content {
  struct Stretch {
    size_t at;
    uint64_t offset;
    uint64_t length;
  };
  std::string bytes;
  std::vector<Stretch> stretches;
  const Source* source = nullptr;

  // The memory it takes.
  size_t Held() const { return bytes.capacity() + stretches.capacity() * sizeof(Stretch); }
  uint64_t Copied() const;
};

// Writes the content into the file in order; a stretch moves inside the
// kernel where it can, and is read and written in the reader's pieces
// otherwise, so that a failure leaves the file as the reader's own copy
// would, with the same error.
Error WriteContent(Writer& file, const Content& content);

class Finisher {
 public:
  using Hooks = VArchiveReader::FinishHooks;

  Finisher(size_t maxFiles, size_t maxBytes, Hooks hooks = {});
  ~Finisher();  // Stop
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;

  // Queues a file and what is left of its content to write (or a
  // directory made ahead, with none), waiting while the queue is full:
  // `maxFiles` and `maxBytes` (of memory held) bound what waits, and as
  // much again may be being finished. After a failure the file is taken
  // back at once.
  void Post(NewFile file, Content content);

  // Whether a queued file failed: Drain then reports it.
  bool Failed() const;

  // Bytes of stretches to copy, queued or being finished.
  uint64_t Backlog() const;

  // Finishes on this thread what still waits and waits for the batch the
  // finisher took. The failure of one of them, a Stop, once it is known and
  // every time after; Created otherwise.
  Outcome Drain();

  // Finishes what is queued and ends the thread.
  void Stop();

 private:
  struct Job {
    NewFile file;
    Content content;
  };

  static constexpr size_t kBatch = 16;

  void run();
  // Finishes jobs in order up to the first that fails, at `done`. Its
  // failure, or Created.
  static Outcome finish(std::vector<Job>& jobs, size_t& done);
  // Takes back jobs[from...], newest first, and empties `jobs`.
  static void takeBack(std::vector<Job>& jobs, size_t from);
  void takeBackQueued();  // with mu_ held

  size_t maxFiles_;
  size_t maxBytes_;
  Hooks hooks_;

  mutable std::mutex mu_;
  std::condition_variable wake_;  // the finisher: work, or the end
  std::condition_variable room_;  // the extraction: room, idle, or a failure
  std::vector<Job> queue_;  // waiting, besides the batch being finished
  size_t bytes_ = 0;
  uint64_t copied_ = 0;   // bytes of stretches waiting
  uint64_t copying_ = 0;  // ... and in the batch being finished
  std::vector<Job> left_;  // after the file of a failing batch
  bool busy_ = false;     // a batch is taken and not yet done
  bool waiting_ = false;  // the finisher sleeps until woken
  bool ending_ = false;
  bool failed_ = false;
  Outcome failure_;
  std::thread thread_;  // started by the first Post
};

}  // namespace vx::varchive
