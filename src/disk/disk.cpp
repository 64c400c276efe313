// The part of the disk calls that every platform shares: the meaning of an
// error number, and handles that close themselves.
#include "disk/disk.h"

#include <atomic>
#include <cerrno>

#include "disk/disk_platform.h"

namespace vx::varchive::disk {

Fault FromErrno(int e) {
  switch (e) {
    case ENOENT:
      return FaultOf(Why::Missing, e);
    case EEXIST:
      return FaultOf(Why::Exists, e);
    case ENOTDIR:
      return FaultOf(Why::NotDir, e);
    case EISDIR:
      return FaultOf(Why::IsDir, e);
    default:
      return FaultOf(Why::Other, e);
  }
}

Error Fault::As(std::string_view op, std::string_view path) const { return SysError(op, path, code); }

size_t ParentEnd(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  return end;
}

namespace {
std::atomic<uint64_t> dirsOpened{0};
}  // namespace

uint64_t DirsOpened() { return dirsOpened.load(std::memory_order_relaxed); }

Dir::Dir(Native h) : h_(h) { dirsOpened.fetch_add(1, std::memory_order_relaxed); }

Dir& Dir::operator=(Dir&& o) noexcept {
  if (this != &o) {
    if (h_ != -1) CloseNative(h_);
    h_ = o.h_;
    plain_ = o.plain_;
    o.h_ = -1;
  }
  return *this;
}

void CreatedIn(const Dir& parent, const Dir& made) { made.plain_ = PlainCreation(parent) ? 1 : 0; }

Dir::~Dir() {
  if (h_ != -1) CloseNative(h_);
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (h_ != -1) CloseNative(h_);
    h_ = o.h_;
    path_ = std::move(o.path_);
    o.h_ = -1;
  }
  return *this;
}

File::~File() {
  if (h_ != -1) CloseNative(h_);
}

}  // namespace vx::varchive::disk
