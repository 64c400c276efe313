#include <cstring>

#include "base/error.h"

namespace vx {

std::string SysText(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  return strerror_r(errnum, buf, sizeof buf);
}

}  // namespace vx
