// Errors are values: an operation returns its result together with an Error,
// which is empty on success. Nothing throws for control flow.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vx {

class Error {
 public:
  Error() = default;

  // A new error with its own identity.
  static Error New(std::string message);

  explicit operator bool() const noexcept { return static_cast<bool>(msg_); }

  // The message; empty for "no error".
  const std::string& Message() const noexcept;

  // True when this is the very error `sentinel` (copies share identity).
  // Sentinels such as EndOfStream() are recognised this way, never by text.
  bool Is(const Error& sentinel) const noexcept {
    return msg_ != nullptr && msg_ == sentinel.msg_;
  }

 private:
  explicit Error(std::shared_ptr<const std::string> m) : msg_(std::move(m)) {}
  std::shared_ptr<const std::string> msg_;
};

// Not a single byte of what a read wanted was there. Text "EOF".
// Inline: readers ask for it once per field.
inline const Error& EndOfStream() {
  static const Error e = Error::New("EOF");
  return e;
}
// Some but not all bytes of an exact-length read were there. Text "unexpected EOF".
inline const Error& UnexpectedEnd() {
  static const Error e = Error::New("unexpected EOF");
  return e;
}

// The C library's text for errnum with its first letter in lower case.
std::string SysReason(int errnum);
// ... as the platform's C library has it (error_posix.cpp, error_win32.cpp).
std::string SysText(int errnum);
// "op path: reason".
Error SysError(std::string_view op, std::string_view path, int errnum);

template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace vx
