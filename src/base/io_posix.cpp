#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/io.h"

namespace vx {

Error FdWriter::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", name_, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

// On a console fsync fails (EINVAL); the request is all that is promised.
void SyncStderr() { (void)::fsync(kStderrFd); }

}  // namespace vx
