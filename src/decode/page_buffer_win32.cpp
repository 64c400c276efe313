#include <windows.h>

#include "decode/page_buffer.h"

namespace vx::varchive {

// Large pages on Windows need a privilege that users do not have: plain
// pages, which the system hands out zeroed in bulk anyway.
PageBuffer::Mapping PageBuffer::mapPages(size_t n) {
  void* map = VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (map == nullptr) return {};
  return {map, n, static_cast<char*>(map)};
}

void PageBuffer::unmapPages(const Mapping& m) { VirtualFree(m.base, 0, MEM_RELEASE); }

}  // namespace vx::varchive
