#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/win32.h"

namespace vx {

std::string SysText(int errnum) {
  // The Windows C library has texts only for the classic numbers; the
  // errors mapped from Windows codes use one more, and names that Windows
  // cannot hold numbers of their own.
  switch (errnum) {
    case ELOOP:
      return "Too many levels of symbolic links";
    case win32::kNameCharacter:
      return "Character not allowed in a Windows name";
    case win32::kNameDevice:
      return "Name of a device on Windows";
    case win32::kNameTrailing:
      return "Name ending in a dot or a space, which Windows drops";
    case win32::kNameNotUtf8:
      return "Name not valid UTF-8";
    default:
      break;
  }
  char buf[256];
  if (strerror_s(buf, sizeof buf, errnum) != 0) return "Unknown error " + std::to_string(errnum);
  return buf;
}

}  // namespace vx
