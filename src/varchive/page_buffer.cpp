/*
 * Grows a buffer held in one of two stores: the heap below 2 MiB, an anonymous mapping aligned for
 * huge pages from there up. Only the first `keep` bytes survive a move, and a failed allocation
 * returns false with the old buffer intact.
 */
#include "varchive/page_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace vx::varchive {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

PageBuffer::~PageBuffer() {
  if (map_) ::munmap(map_, mapped_);
}

bool PageBuffer::Grow(size_t n, size_t keep) {
  if (n <= capacity_) return true;
  if (n < kHugePage) {
    std::unique_ptr<char[]> heap(new (std::nothrow) char[n]);
    if (!heap) return false;
    if (keep > 0) std::memcpy(heap.get(), data_, keep);
    heap_ = std::move(heap);
    data_ = heap_.get();
    capacity_ = n;
    return true;
  }
  // For n of 3 MiB, capacity becomes 4 MiB and the mapping 6 MiB.
  size_t capacity = (n + kHugePage - 1) / kHugePage * kHugePage;
  // One huge page of slack, so that the buffer starts on a huge page boundary.
  size_t mapped = capacity + kHugePage;
  void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return false;
  auto at = (reinterpret_cast<uintptr_t>(map) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  char* data = reinterpret_cast<char*>(at);
  ::madvise(data, capacity, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
  // Copied before the old store is released, since data_ still points into it.
  if (keep > 0) std::memcpy(data, data_, keep);
  if (map_) ::munmap(map_, mapped_);
  heap_.reset();
  map_ = map;
  mapped_ = mapped;
  data_ = data;
  capacity_ = capacity;
  return true;
}

}  // namespace vx::varchive
