#include "decode/page_buffer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SLICES_UNUSED(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SLICES_USED(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SLICES_UNUSED(p, n) ((void)(p), (void)(n))
#define SLICES_USED(p, n) ((void)(p), (void)(n))
#endif

namespace vx::varchive {

// Huge pages cut into slices: each page's free slices are the set bits of
// a mask. A buffer goes to the fullest page with room for it, so that the
// others empty as reading ahead moves on. Buffers are freed on whichever
// thread lets them go last, hence the lock; it is taken once per buffer,
// not per byte.
class PageBuffer::Slices {
 public:
  static constexpr size_t kPerPage = kHugePage / kSlice;
  static_assert(kPerPage == 64);

  char* Take(size_t n) {
    std::lock_guard lk(mu_);
    Page* best = nullptr;
    int bestAt = 0;
    for (Page& p : pages_) {
      // A bit stays set where a run of n free slices starts.
      uint64_t run = p.free;
      for (size_t i = 1; i < n && run; ++i) run &= p.free >> i;
      if (run && (!best || std::popcount(p.free) < std::popcount(best->free))) {
        best = &p;
        bestAt = std::countr_zero(run);
      }
    }
    if (!best) {
      // Past so many pages, buffers come from the heap as small ones do, or
      // wait: however the sizes fall, memory stays what the callers' bounds
      // say and a few pages more.
      if (pages_.size() >= kMostPages) return nullptr;
      Mapping map = mapPages(kHugePage);
      if (!map.base) return nullptr;
      // Slices not in use are out of bounds to the address sanitizer.
      SLICES_UNUSED(map.data, kHugePage);
      pages_.push_back({map, ~uint64_t{0}});
      best = &pages_.back();
    }
    best->free &= ~(mask(n) << bestAt);
    char* at = best->map.data + static_cast<size_t>(bestAt) * kSlice;
    SLICES_USED(at, n * kSlice);
    return at;
  }

  void Give(char* at, size_t n) {
    std::lock_guard lk(mu_);
    SLICES_UNUSED(at, n * kSlice);
    for (Page& p : pages_) {
      if (at >= p.map.data && at < p.map.data + kHugePage) {
        p.free |= mask(n) << ((at - p.map.data) / kSlice);
      }
    }
    // Pages wholly free are kept for the next buffers, a few of them:
    // faulted in again, they would cost what they are there to save.
    size_t wholeFree = 0;
    for (size_t i = pages_.size(); i-- > 0;) {
      if (pages_[i].free != ~uint64_t{0} || ++wholeFree <= kKeptFree) continue;
      SLICES_USED(pages_[i].map.data, kHugePage);
      unmapPages(pages_[i].map);
      pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

 private:
  static constexpr size_t kMostPages = 5;
  static constexpr size_t kKeptFree = 3;
  struct Page {
    Mapping map;
    uint64_t free;
  };
  static uint64_t mask(size_t n) { return n == kPerPage ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }
  std::mutex mu_;
  std::vector<Page> pages_;
};

PageBuffer::Slices& PageBuffer::slices() {
  // Never destroyed: buffers may outlive static destruction's order.
  static Slices* s = new Slices;
  return *s;
}

PageBuffer::~PageBuffer() { release(); }

bool PageBuffer::grow(size_t n, size_t keep, bool orHeap) {
  if (n <= capacity_) return true;
  // The new memory: slices, else the heap, below a huge page; mapped pages
  // from there on.
  char* data = nullptr;
  size_t capacity = n, sliced = 0;
  std::unique_ptr<char[]> heap;
  Mapping map;
  if (n >= kSliceFrom && n < kHugePage) {
    size_t want = (n + kSlice - 1) / kSlice;
    if ((data = slices().Take(want))) {
      sliced = want;
      capacity = want * kSlice;
    } else if (!orHeap) {
      return false;
    }
  }
  if (!data && n < kHugePage) {
    heap.reset(new (std::nothrow) char[n]);
    data = heap.get();
  } else if (!data) {
    capacity = (n + kHugePage - 1) / kHugePage * kHugePage;
    map = mapPages(capacity);
    data = map.data;
  }
  if (!data) return false;
  if (keep > 0) std::memcpy(data, data_, keep);
  release();
  heap_ = std::move(heap);
  sliced_ = sliced;
  map_ = map;
  data_ = data;
  capacity_ = capacity;
  return true;
}

void PageBuffer::release() {
  if (sliced_) slices().Give(data_, sliced_);
  if (map_.base) unmapPages(map_);
}

}  // namespace vx::varchive
