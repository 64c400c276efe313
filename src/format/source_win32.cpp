// A descriptor of the C library over a Windows handle. A file on disk is
// read at an explicit offset (an OVERLAPPED position on a handle opened
// for synchronous use), which, like pread, needs no seek first; copies made
// by At read side by side through the same handle.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "base/win32.h"
#include "format/source.h"

namespace vx::varchive {

namespace {
HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }
}  // namespace

FdSource::FdSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  HANDLE h = handleOf(fd_);
  LARGE_INTEGER size{}, zero{}, pos{};
  regular_ = h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) &&
             SetFilePointerEx(h, zero, &pos, FILE_CURRENT);
  if (regular_) {
    pos_ = pos.QuadPart;
    size_ = size.QuadPart;
  }
}

// Reads are not told apart by whether they would wait here.
bool FdSource::Ready() const { return true; }

Result<size_t> FdSource::Read(char* buf, size_t n) {
  HANDLE h = handleOf(fd_);
  auto want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  DWORD got = 0;
  BOOL ok;
  if (regular_) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(pos_));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(pos_) >> 32);
    ok = ReadFile(h, buf, want, &got, &at);
  } else {
    ok = ReadFile(h, buf, want, &got, nullptr);
  }
  if (!ok) {
    DWORD e = GetLastError();
    // The end of a file read at an offset, and a pipe whose writer is gone.
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return {0, {}};
    return {0, SysError("read", name_, win32::ErrnoOf(e))};
  }
  pos_ += got;
  return {got, {}};
}

std::optional<int64_t> FdSource::currentSize() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handleOf(fd_), &size)) return std::nullopt;
  return size.QuadPart;
}

// No copy inside the kernel here: every byte is read and written.
uint64_t FdSource::CopyOut(uint64_t, uint64_t, intptr_t) const { return 0; }

void FdSource::AllowKernelCopy(bool) {}

}  // namespace vx::varchive
