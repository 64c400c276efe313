#include <sys/mman.h>

#include <cstdint>

#include "decode/page_buffer.h"

namespace vx::varchive {

PageBuffer::Mapping PageBuffer::mapPages(size_t n) {
  // One huge page of slack, so that the buffer starts on a huge page boundary.
  size_t mapped = n + kHugePage;
  void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return {};
  auto at = (reinterpret_cast<uintptr_t>(map) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  char* data = reinterpret_cast<char*>(at);
  ::madvise(data, n, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
  return {map, mapped, data};
}

void PageBuffer::unmapPages(const Mapping& m) { ::munmap(m.base, m.size); }

}  // namespace vx::varchive
