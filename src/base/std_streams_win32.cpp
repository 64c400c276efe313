#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "base/std_streams.h"

namespace vx {

// A program started without a console (from a service or by a GUI program)
// may find descriptors 0 to 2 without a handle; NUL takes their place.
Error OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) >= 0) continue;
    int h = _open("NUL", _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (h < 0) return SysError("open", "NUL", errno);
    if (h != fd) {
      int moved = _dup2(h, fd);
      int err = errno;
      _close(h);
      if (moved < 0) return SysError("dup2", "NUL", err);
    }
  }
  return {};
}

}  // namespace vx
