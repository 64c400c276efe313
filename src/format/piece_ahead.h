// Reading a file through in large pieces on two threads at once. The
// buffered reader asks for its pieces in order; a second thread reads the
// ones after it into a few slots meanwhile, and while the reader waits for a
// piece the second thread is reading, it reads a later one itself. So both
// copies out of the page cache run at once.
//
// A piece read on the other thread is in that processor's cache: parsing
// it costs a transfer for every line touched. That pays where a piece is
// read sparsely (entries of several KiB, their payloads passed over), and
// costs more than the copy saved where it is read densely (small entries),
// so the reader asks for pieces ahead only after a piece it read sparsely.
//
// What it hands out is only ever a copy of bytes in order: a piece is
// handed out when it is the one asked for and came whole. Anything else (a
// short read, a failure, a piece no longer wanted) is dropped and read again
// in order, so an end or an error is met where reading in order meets it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "format/source.h"

namespace vx::varchive {

class PieceAhead {
 public:
  // Slots for pieces read ahead.
  static constexpr size_t kSlots = 4;
  // A piece of which this many cache lines or more were read is read
  // densely. Listing entries of 10 KiB touches about 100 lines of a piece of
  // 256 KiB; entries of 2 KiB about 440.
  static constexpr size_t kDense = 192;
  // Pieces read in a row before any is read ahead: a short run of them is
  // not worth the thread and its slots.
  static constexpr uint64_t kRun = 8;

  // Pieces of `size` bytes of `src`. Null when the source cannot be read
  // anywhere (a pipe). The thread starts once pieces are asked for in a
  // row; where it cannot, every piece is the caller's to read.
  static std::unique_ptr<PieceAhead> Start(const Source& src, size_t size);
  ~PieceAhead();
  PieceAhead(const PieceAhead&) = delete;
  PieceAhead& operator=(const PieceAhead&) = delete;

  // The piece at `offset` swapped into `buf` (of the pieces' size), when it
  // was read ahead whole. False: the caller reads it itself. Pieces are read
  // ahead once the caller has asked for kRun in a row.
  bool Take(uint64_t offset, std::string& buf);

 private:
  enum class Slot { Free, Reading, Ready };
  struct Piece {
    Slot state = Slot::Free;
    uint64_t run = 0;  // the run it belongs to
    uint64_t index = 0;
    bool whole = false;
    std::string buf;
  };

  PieceAhead(const Source& src, size_t size) : src_(src), size_(size) {}
  // Whether the thread runs; starts it the first time. The caller's.
  bool started();
  void work();
  // The next piece to read ahead, claimed for this thread; null when none
  // may be read now. With the lock held.
  Piece* claim();
  // Reads the piece claimed by claim() and makes it Ready; takes and gives
  // back the lock.
  void read(Piece& p, std::unique_lock<std::mutex>& lk);
  // Waits for `changes_` to move from `seen`, with the lock given up.
  void await(uint32_t seen, std::unique_lock<std::mutex>& lk);
  void changed();

  const Source& src_;
  const size_t size_;
  std::mutex mu_;
  // Under mu_: the current run of pieces, from base_ on, piece i at
  // base_ + i * size_; the pieces handed out or read in order by the caller
  // (taken_), and the next one no thread has claimed (next_).
  uint64_t run_ = 0;
  uint64_t base_ = UINT64_MAX;  // no run yet
  uint64_t taken_ = 0;
  uint64_t next_ = 0;
  bool through_ = false;  // the caller reads the run through: read ahead
  bool stop_ = false;
  bool failed_ = false;  // the thread could not start; the caller's
  std::array<Piece, kSlots> slots_;
  std::atomic<uint32_t> changes_{0};  // moves at every change a thread may wait for
  std::thread thread_;
};

}  // namespace vx::varchive
