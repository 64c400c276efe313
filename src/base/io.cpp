/*
 * Gathers small writes in one buffer and hands them to the writer below when the next does not fit
 * or on Flush. Standard error goes out unbuffered, after standard output is flushed.
 */
#include "base/io.h"

#include <cstring>

namespace vx {

BufferedWriter::BufferedWriter(Writer& under, size_t capacity)
    : under_(under), buf_(std::make_unique_for_overwrite<char[]>(capacity)), cap_(capacity) {}

BufferedWriter::~BufferedWriter() { (void)Flush(); }

Error BufferedWriter::Write(std::string_view bytes) {
  if (bytes.size() > cap_ - len_) {
    if (Error err = Flush()) return err;
    // The buffer is empty now, so order is kept when a large piece bypasses it: with a capacity of
    // 65536, a write of 70000 bytes is not copied.
    if (bytes.size() >= cap_) return under_.Write(bytes);
  }
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(buf_.get() + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
  return {};
}

Error BufferedWriter::Flush() {
  if (len_ == 0) return {};
  Error err = under_.Write({buf_.get(), len_});
  len_ = 0;
  return err;
}

namespace {
FdWriter& stdoutFd() {
  static FdWriter w(kStdoutFd, "/dev/stdout");
  return w;
}
FdWriter& stderrFd() {
  static FdWriter w(kStderrFd, "/dev/stderr");
  return w;
}
}  // namespace

Writer& Stdout() {
  // Never destroyed: flushed explicitly before every exit path.
  static BufferedWriter* w = new BufferedWriter(stdoutFd());
  return *w;
}

void FlushStdoutQuietly() { (void)Stdout().Flush(); }

Error WriteStderr(std::string_view text) {
  FlushStdoutQuietly();
  return stderrFd().Write(text);
}

}  // namespace vx
