#include "decode/page_buffer.h"

#include <cstring>
#include <new>

namespace vx::varchive {

PageBuffer::~PageBuffer() {
  if (map_.base) unmapPages(map_);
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
  size_t capacity = (n + kHugePage - 1) / kHugePage * kHugePage;
  Mapping map = mapPages(capacity);
  if (!map.base) return false;
  if (keep > 0) std::memcpy(map.data, data_, keep);
  if (map_.base) unmapPages(map_);
  heap_.reset();
  map_ = map;
  data_ = map.data;
  capacity_ = capacity;
  return true;
}

}  // namespace vx::varchive
