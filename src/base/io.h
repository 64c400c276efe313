// Byte outputs. Standard output is buffered for speed; anything written to
// standard error flushes it first, so that the two never reorder when they
// share one file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vx {

// A byte sink. Write takes all of `bytes` or fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error Write(std::string_view bytes) = 0;
  virtual Error Flush() { return {}; }
  // Memory the writer would copy bytes into anyway, offered for filling in
  // place; Commit(n) then takes its first n bytes as written. Empty when the
  // writer has none.
  virtual std::span<char> Space() { return {}; }
  virtual void Commit(size_t /*n*/) {}
  // The platform's handle of the file written, for copies that stay inside
  // the kernel; -1 when there is none.
  virtual intptr_t Handle() const { return -1; }
  // Whether the writer may take stretches of the archive to copy into its
  // file later, in order, instead of having them written now (Defer).
  virtual bool Defers() const { return false; }
  // Takes n bytes of the archive from `offset` on, as if they were written
  // now; false when it will not, and they must be written.
  virtual bool Defer(uint64_t /*offset*/, uint64_t /*n*/) { return false; }
};

inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Unbuffered writes to a descriptor, in binary; errors read "write NAME:
// reason".
class FdWriter : public Writer {
 public:
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Error Write(std::string_view bytes) override;
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string name_;
};

// Buffers writes to another writer. After a failed flush the buffered bytes
// are dropped, so a full disk is reported once rather than on every write.
// Space offers the free rest of the buffer, so that a short line can be
// put together in place.
class BufferedWriter : public Writer {
 public:
  explicit BufferedWriter(Writer& under, size_t capacity = 64 * 1024);
  ~BufferedWriter() override;
  Error Write(std::string_view bytes) override;
  Error Flush() override;
  std::span<char> Space() override { return {buf_.get() + len_, cap_ - len_}; }
  void Commit(size_t n) override { len_ += n; }

 private:
  Writer& under_;
  std::unique_ptr<char[]> buf_;
  size_t len_ = 0;
  size_t cap_;
};

// Collects everything written; for tests and in-memory use.
class StringWriter : public Writer {
 public:
  Error Write(std::string_view bytes) override {
    data.append(bytes);
    return {};
  }
  std::string data;
};

// Process-wide standard output (buffered, named /dev/stdout).
Writer& Stdout();
// Flushes standard output, ignoring a failure; used before standard error is
// written and before the process ends.
void FlushStdoutQuietly();
// Writes to standard error after flushing standard output.
Error WriteStderr(std::string_view text);

// The platform's part (io_posix.cpp, io_win32.cpp).

// Opens `path` for reading only, in binary, not inherited by child
// processes: a descriptor, or -1 with errno set.
int OpenForReading(const std::string& path);
// Whether `fd` is a terminal (on Windows: a console).
bool IsTerminal(int fd);
// Asks for what standard error holds to reach its device; whether it could
// is of no interest.
void SyncStderr();

}  // namespace vx
