// Small files on a second thread: the extraction creates each regular file
// in archive order and holds its content; this thread writes it, sets its
// bits and times and closes it, while the extraction reads on. Those steps
// go through the open file, never by its name, so they touch nothing that
// a later entry made, and they are the same whichever thread takes them.
//
// Only what a file's own steps can do is left to this thread. The
// extraction catches up (Drain) before anything else that another entry's
// fate may hang on: a directory or link, a file that replaces something, a
// line in the log, an error, the end. A file that fails here ends the run
// as it would have at its place in the archive: the files created after it
// are taken back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "varchive/disk_writer.h"

namespace vx::varchive {

class Finisher {
 public:
  using Hooks = VArchiveReader::FinishHooks;

  Finisher(size_t maxFiles, size_t maxBytes, Hooks hooks = {});
  ~Finisher();  // Stop
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;

  // Queues a file and its whole content, waiting while the queue is full:
  // `maxFiles` and `maxBytes` bound what waits, and as much again may be
  // being finished. After a failure the file is taken back at once.
  void Post(NewFile file, std::string content);

  // Whether a queued file failed: Drain then reports it.
  bool Failed() const;

  // Finishes on this thread what still waits and waits for the batch the
  // finisher took. The failure of one of them, a Stop, once it is known and
  // every time after; Created otherwise.
  Outcome Drain();

  // Finishes what is queued and ends the thread.
  void Stop();

 private:
  struct Job {
    NewFile file;
    std::string content;
  };

  static constexpr size_t kBatch = 16;

  void run();
  // Finishes jobs in order up to the first that fails, at `done`; those
  // after it are taken back. Its failure, or Created.
  static Outcome finish(std::vector<Job>& jobs, size_t& done);
  void takeBackQueued();  // with mu_ held

  size_t maxFiles_;
  size_t maxBytes_;
  Hooks hooks_;

  mutable std::mutex mu_;
  std::condition_variable wake_;  // the finisher: work, or the end
  std::condition_variable room_;  // the extraction: room, idle, or a failure
  std::vector<Job> queue_;  // waiting, besides the batch being finished
  size_t bytes_ = 0;
  bool busy_ = false;     // a batch is taken and not yet done
  bool waiting_ = false;  // the finisher sleeps until woken
  bool ending_ = false;
  bool failed_ = false;
  Outcome failure_;
  std::thread thread_;  // started by the first Post
};

}  // namespace vx::varchive
