#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/std_streams.h"

namespace vx {

Error OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int h = ::open("/dev/null", O_RDWR);
    if (h < 0) return SysError("open", "/dev/null", errno);
    // open takes the lowest free number, fd itself once those below are open;
    // move it there should anything else have got in first.
    if (h != fd) {
      int moved = ::dup2(h, fd);
      int err = errno;
      ::close(h);
      if (moved < 0) return SysError("dup2", "/dev/null", err);
    }
  }
  return {};
}

}  // namespace vx
