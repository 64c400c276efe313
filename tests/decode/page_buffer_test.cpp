#include "decode/page_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

using vx::varchive::PageBuffer;

namespace {

constexpr size_t KiB = 1024, MiB = 1024 * KiB;

// Every byte of the buffer's first n, looked at every 4 KiB and at both
// ends: two buffers sharing memory share a whole slice at least.
bool Holds(const PageBuffer& b, size_t n, char tag) {
  for (size_t i = 0; i < n; i += 4 * KiB) {
    if (b.data()[i] != tag) return false;
  }
  return b.data()[n - 1] == tag;
}

}  // namespace

// Many buffers alive at once, from the heap, from shared huge pages and
// past them, let go in and out of order: none ever overlaps another.
TEST(PageBuffer, LiveBuffersNeverOverlap) {
  const size_t sizes[] = {3 * KiB, 64 * KiB, 100 * KiB, 700 * KiB, 1 * MiB, 2 * MiB - 1, 3 * MiB};
  struct Live {
    std::unique_ptr<PageBuffer> buf;
    size_t n;
    char tag;
  };
  std::vector<Live> live;
  std::mt19937 rng(7);
  for (int step = 0; step < 600; ++step) {
    bool add = live.size() < 4 || (live.size() < 40 && rng() % 3 != 0);
    if (add) {
      size_t n = sizes[rng() % std::size(sizes)];
      auto b = std::make_unique<PageBuffer>();
      ASSERT_TRUE(b->Grow(n));
      ASSERT_GE(b->capacity(), n);
      char tag = static_cast<char>(step % 251 + 1);
      std::memset(b->data(), tag, n);
      live.push_back({std::move(b), n, tag});
    } else {
      // Mostly the oldest, as reading ahead lets them go; sometimes any.
      size_t at = rng() % 4 == 0 ? rng() % live.size() : 0;
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (const Live& l : live) ASSERT_TRUE(Holds(*l.buf, l.n, l.tag)) << "step " << step << ", size " << l.n;
  }
}

// Payloads from a pipe grow as they arrive, from the heap into slices of
// shared pages, into mappings of their own and between mappings; what was
// read must survive every move.
TEST(PageBuffer, GrowingKeepsWhatWasThere) {
  PageBuffer buf;
  size_t filled = 0;
  for (size_t n : {size_t{100}, size_t{100} << 10, size_t{1} << 20, size_t{3} << 20, size_t{2} << 20, size_t{9} << 20}) {
    ASSERT_TRUE(buf.Grow(n, filled));
    EXPECT_GE(buf.capacity(), n);
    for (size_t i = 0; i < filled; ++i) {
      ASSERT_EQ(buf.data()[i], static_cast<char>(i * 7)) << "at " << i << " after growing to " << n;
    }
    for (size_t i = filled; i < n; ++i) buf.data()[i] = static_cast<char>(i * 7);
    filled = std::max(filled, n);
  }
}

// A buffer let go leaves its memory for the next: reading ahead cycles
// through a few megabytes without fresh memory for each block.
TEST(PageBuffer, MemoryLetGoIsTakenAgain) {
  std::set<const char*> seen;
  for (int i = 0; i < 50; ++i) {
    PageBuffer payload, output;
    ASSERT_TRUE(payload.Grow(300 * KiB));
    ASSERT_TRUE(output.Grow(1 * MiB));
    seen.insert(payload.data());
    seen.insert(output.data());
  }
  EXPECT_EQ(seen.size(), 2u);
}

// Memory that can wait stays within the shared pages: once they are full it
// is refused, where an ordinary buffer comes from the heap, and it is had
// again as soon as a buffer lets its slices go.
TEST(PageBuffer, WaitingMemoryStaysWithinThePages) {
  std::vector<std::unique_ptr<PageBuffer>> held;
  for (;;) {
    auto b = std::make_unique<PageBuffer>();
    if (!b->GrowInPages(1 * MiB)) break;
    held.push_back(std::move(b));
    ASSERT_LT(held.size(), 64u) << "the pages never fill";
  }
  ASSERT_FALSE(held.empty());
  PageBuffer fromHeap;
  EXPECT_TRUE(fromHeap.Grow(1 * MiB));
  // Small sizes and sizes of pages of their own are not the shared pages'.
  PageBuffer small, large;
  EXPECT_TRUE(small.GrowInPages(4 * KiB));
  EXPECT_TRUE(large.GrowInPages(3 * MiB));
  held.pop_back();
  PageBuffer again;
  EXPECT_TRUE(again.GrowInPages(1 * MiB));
}
