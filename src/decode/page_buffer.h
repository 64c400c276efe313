// Byte buffers for payloads and decoded blocks. Large ones are mapped
// straight from the kernel and advised to use huge pages: where fresh memory
// is faulted in 4 KiB at a time at a high price (in virtual machines above
// all), that costs more than decoding what goes into the buffer. Here 140 MiB
// took 1 s to touch in 4 KiB pages and 0.02 s in huge ones. Middle-sized ones
// are cut from huge pages shared by all buffers, in slices of 32 KiB, so
// that the few megabytes that reading ahead cycles through are faulted in a
// few huge pages rather than a few thousand small ones.
#pragma once

#include <cstddef>
#include <memory>

namespace vx::varchive {

class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  // Makes room for at least n bytes, keeping the first `keep` bytes. False,
  // with the buffer unchanged, when the memory cannot be had.
  bool Grow(size_t n, size_t keep = 0) { return grow(n, keep, true); }
  // As Grow, but a size that the shared pages serve is refused while they
  // have no room, never taken from the heap: for memory that can wait, so
  // that it stays within the pages however sizes fall.
  bool GrowInPages(size_t n) { return grow(n, 0, false); }

  char* data() const { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  // Fresh memory straight from the system, at least n bytes, starting on a
  // huge page where the system has them: the mapping, and where the buffer
  // starts in it. The platform's part (page_buffer_posix.cpp,
  // page_buffer_win32.cpp).
  struct Mapping {
    void* base = nullptr;  // null when refused
    size_t size = 0;
    char* data = nullptr;
  };
  static Mapping mapPages(size_t n);
  static constexpr size_t kHugePage = size_t{2} << 20;
  static void unmapPages(const Mapping& m);

  // Sizes from kSliceFrom on and below a huge page come in slices.
  static constexpr size_t kSlice = size_t{32} << 10;
  static constexpr size_t kSliceFrom = size_t{64} << 10;
  class Slices;
  static Slices& slices();
  bool grow(size_t n, size_t keep, bool orHeap);
  // Gives back the slices or pages held, not the heap's.
  void release();

  std::unique_ptr<char[]> heap_;  // below kSliceFrom
  size_t sliced_ = 0;             // slices taken, or none
  Mapping map_;
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace vx::varchive
