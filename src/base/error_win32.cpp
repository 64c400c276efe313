#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace vx {

std::string SysText(int errnum) {
  // The Windows C library has texts only for the classic numbers; the
  // errors mapped from Windows codes use one more.
  if (errnum == ELOOP) return "Too many levels of symbolic links";
  char buf[256];
  if (strerror_s(buf, sizeof buf, errnum) != 0) return "Unknown error " + std::to_string(errnum);
  return buf;
}

}  // namespace vx
