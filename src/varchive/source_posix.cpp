/*
 * Reads from a descriptor: the constructor decides whether Read uses pread at a position kept here
 * or, for pipes and the like, plain read.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "varchive/source.h"

namespace vx::varchive {

FdSource::FdSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  struct stat st{};
  regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (regular_) {
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    regular_ = pos >= 0;
    pos_ = pos;
    size_ = st.st_size;
  }
}

Result<size_t> FdSource::Read(char* buf, size_t n) {
  for (;;) {
    // pread leaves the descriptor's own offset alone, so pos_ alone moves the reading on; an
    // interrupted call is simply repeated.
    ssize_t got = regular_ ? ::pread(fd_, buf, n, pos_) : ::read(fd_, buf, n);
    if (got >= 0) {
      pos_ += got;
      return {static_cast<size_t>(got), {}};
    }
    if (errno != EINTR) return {0, SysError("read", name_, errno)};
  }
}

std::optional<int64_t> FdSource::currentSize() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return st.st_size;
}

}  // namespace vx::varchive
