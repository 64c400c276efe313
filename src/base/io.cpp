#include "base/io.h"

namespace vx {

BufferedWriter::BufferedWriter(Writer& under, size_t capacity) : under_(under), cap_(capacity) {
  buf_.reserve(cap_);
}

BufferedWriter::~BufferedWriter() { (void)Flush(); }

Error BufferedWriter::Write(std::string_view bytes) {
  if (buf_.size() + bytes.size() <= cap_) {
    buf_.append(bytes);
    return {};
  }
  if (Error err = Flush()) return err;
  if (bytes.size() >= cap_) return under_.Write(bytes);
  buf_.append(bytes);
  return {};
}

Error BufferedWriter::Flush() {
  if (buf_.empty()) return {};
  Error err = under_.Write(buf_);
  buf_.clear();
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
