/*
 * Builds errors as shared immutable strings, so that copies point to one message and keep its
 * identity. SysError composes its text from SysReason, which adapts the platform's SysText.
 */
#include "base/error.h"

#include <cctype>

namespace vx {

Error Error::New(std::string message) {
  return Error(std::make_shared<const std::string>(std::move(message)));
}

const std::string& Error::Message() const noexcept {
  static const std::string empty;
  return msg_ ? *msg_ : empty;
}

std::string SysReason(int errnum) {
  std::string reason = SysText(errnum);
  if (!reason.empty()) {
    // The cast to unsigned char keeps tolower defined for bytes above 0x7f.
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

Error SysError(std::string_view op, std::string_view path, int errnum) {
  std::string m;
  m.reserve(op.size() + path.size() + 40);
  m.append(op).append(" ").append(path).append(": ").append(SysReason(errnum));
  return Error::New(std::move(m));
}

}  // namespace vx
