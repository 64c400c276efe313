#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>

#include "base/interrupt.h"
#include "format/source.h"

namespace vx::varchive {

namespace {
constexpr int kPipeBytes = 1 << 20;
}  // namespace

FdSource::FdSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  struct stat st{};
  regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (regular_) {
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    regular_ = pos >= 0;
    pos_ = pos;
    size_ = st.st_size;
  }
#ifdef F_SETPIPE_SZ
  // A larger pipe lets the writer run ahead and both sides wake less often.
  // Past the system's limit it stays as it is.
  if (!regular_ && S_ISFIFO(st.st_mode)) (void)::fcntl(fd_, F_SETPIPE_SZ, kPipeBytes);
#endif
}

namespace {
// Waits until `fd` has input (or its end) without reading it. False when a
// stop signal came first. `onWait` runs once, when there is nothing yet.
bool waitForInput(int fd, const std::function<void()>& onWait) {
  int stop = InterruptFd();
  if (stop < 0 && !onWait) return true;
  if (Interrupted()) return false;
  pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  if (::poll(p, 1, 0) != 0) return true;  // ready, or a failure that read tells
  if (onWait) onWait();
  nfds_t n = stop >= 0 ? 2 : 1;
  while (::poll(p, n, -1) < 0) {
    if (errno != EINTR) return true;
    if (Interrupted()) return false;
  }
  return n == 1 || (p[1].revents & POLLIN) == 0;
}
}  // namespace

bool FdSource::Ready() const {
  if (regular_) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

Result<size_t> FdSource::Read(char* buf, size_t n) {
  for (;;) {
    if (!regular_ && !waitForInput(fd_, onWait_)) return {0, InterruptedRead()};
    ssize_t got = regular_ ? ::pread(fd_, buf, n, pos_) : ::read(fd_, buf, n);
    if (got >= 0) {
      pos_ += got;
      return {static_cast<size_t>(got), {}};
    }
    if (errno != EINTR) return {0, SysError("read", name_, errno)};
    if (Interrupted()) return {0, InterruptedRead()};
  }
}

namespace {
std::atomic<bool> kernelCopy{true};
}  // namespace

void FdSource::AllowKernelCopy(bool on) { kernelCopy = on; }

// copy_file_range with an explicit input offset: the descriptor's own
// offset, and this source's, stay where they are. It stops at what the
// kernel refuses (another file system before Linux 5.19, a file system
// without it, an old kernel), at a failure and at the file's end.
uint64_t FdSource::CopyOut(uint64_t offset, uint64_t n, intptr_t outHandle) const {
  uint64_t moved = 0;
  while (moved < n && regular_ && outHandle >= 0 && kernelCopy.load(std::memory_order_relaxed) &&
         offset + moved <= static_cast<uint64_t>(INT64_MAX)) {
    auto in = static_cast<off_t>(offset + moved);
    size_t want = static_cast<size_t>(std::min<uint64_t>(n - moved, size_t{1} << 30));
    ssize_t got = ::copy_file_range(fd_, &in, static_cast<int>(outHandle), nullptr, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    moved += static_cast<uint64_t>(got);
  }
  return moved;
}

std::optional<int64_t> FdSource::currentSize() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return st.st_size;
}

}  // namespace vx::varchive
