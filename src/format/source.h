// Byte sources for the archive reader, and the buffered exact-length reader
// that sits in front of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::varchive {

class Source {
 public:
  virtual ~Source() = default;
  // Reads up to n (> 0) bytes into buf. A count of 0 with no error is the end.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Bytes left before the end, when the source can tell (a regular file).
  virtual std::optional<uint64_t> Remaining() const { return std::nullopt; }
  // Whether at least n more bytes are there; none when the source cannot
  // tell (a pipe).
  virtual std::optional<bool> Holds(uint64_t n) const {
    auto left = Remaining();
    if (!left) return std::nullopt;
    return *left >= n;
  }
  // Moves n bytes ahead without reading them, when the source can (a regular
  // file). False when it cannot; the caller then reads through.
  virtual bool SkipAhead(uint64_t /*n*/) { return false; }
  // The offset of the next byte, when the source can be read anywhere.
  virtual std::optional<uint64_t> Offset() const { return std::nullopt; }
  // A reader of the same bytes from `offset` on, independent of this one and
  // usable on another thread while this one is read; null when the source
  // cannot be read anywhere (a pipe).
  virtual std::unique_ptr<Source> At(uint64_t /*offset*/) const { return nullptr; }
  // Moves up to n bytes from `offset` on into the file whose platform
  // handle is `outHandle`, at that file's position, inside the kernel,
  // leaving this source's position alone. Returns how many moved: fewer
  // (none at all where the platform or the file systems cannot) leaves the
  // rest to be read and written as usual, which also gives a failure its
  // usual text.
  virtual uint64_t CopyOut(uint64_t /*offset*/, uint64_t /*n*/, intptr_t /*outHandle*/) const { return 0; }
  // Whether a read now returns without waiting for input: a pipe that has
  // bytes, or its end; always for a file.
  virtual bool Ready() const { return true; }
  // Called before a read that would wait for input (a pipe that has nothing
  // yet), so that nothing waits on input that has all come. Empty: none.
  virtual void OnWait(std::function<void()> /*hook*/) {}
};

// A file descriptor. The caller keeps ownership of fd. Read errors read
// "read NAME: reason".
//
// A regular file is read at an offset kept here (pread(2), or its Windows
// equivalent), so that skipping ahead costs no system call, and its size is
// asked again only when the size last seen does not hold what is asked for.
// The constructor, Read and currentSize are the platform's part
// (source_posix.cpp, source_win32.cpp).
class FdSource : public Source {
 public:
  FdSource(int fd, std::string name);
  Result<size_t> Read(char* buf, size_t n) override;
  std::optional<uint64_t> Remaining() const override;
  std::optional<bool> Holds(uint64_t n) const override;
  bool SkipAhead(uint64_t n) override;
  std::optional<uint64_t> Offset() const override;
  std::unique_ptr<Source> At(uint64_t offset) const override;
  uint64_t CopyOut(uint64_t offset, uint64_t n, intptr_t outHandle) const override;
  // Before a read waits, besides the hook, a stop signal recorded meanwhile
  // ends the wait with InterruptedRead() (base/interrupt.h).
  void OnWait(std::function<void()> hook) override { onWait_ = std::move(hook); }
  bool Ready() const override;

  // Whether CopyOut may move bytes inside the kernel; tests turn it off
  // to see the plain copy that takes over.
  static void AllowKernelCopy(bool on);

 private:
  // The file's size as it is now; none when it cannot be asked.
  std::optional<int64_t> currentSize() const;
  // A reader of the same file at `pos`, for At: built from what never
  // changes, since the original is read on meanwhile.
  FdSource(int fd, std::string name, bool regular, int64_t pos)
      : fd_(fd), name_(std::move(name)), regular_(regular), pos_(pos) {}

  int fd_;
  std::string name_;
  bool regular_ = false;
  int64_t pos_ = 0;           // offset in a regular file
  mutable int64_t size_ = 0;  // its size when last asked
  std::function<void()> onWait_;
};

// Bytes in memory; for tests and decoders.
class BytesSource : public Source {
 public:
  explicit BytesSource(std::string_view bytes) : data_(bytes) {}
  Result<size_t> Read(char* buf, size_t n) override;
  std::optional<uint64_t> Remaining() const override { return data_.size() - pos_; }
  bool SkipAhead(uint64_t n) override;
  std::optional<uint64_t> Offset() const override { return pos_; }
  std::unique_ptr<Source> At(uint64_t offset) const override;

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

class PieceAhead;

// Inside a block, the end of the source is a cut archive.
inline Error MidBlock(const Error& err) { return err.Is(EndOfStream()) ? UnexpectedEnd() : err; }

// A read buffer in front of a source. Exact-length reads end one of three
// ways: all bytes (no error), not one byte (EndOfStream), or some but not all
// (UnexpectedEnd); other read failures pass unchanged. Reads at least as large
// as the buffer go straight to the source once the buffer is drained.
class BufferedReader {
 public:
  static constexpr size_t kDefaultSize = 4096;
  // A gap shorter than this is read through rather than sought over: on
  // the virtual machines this runs on, a system call costs as much as
  // copying some 20 KB, and one large read passes over many short gaps.
  static constexpr uint64_t kReadThrough = 32 << 10;

  explicit BufferedReader(Source& src, size_t size = kDefaultSize);
  ~BufferedReader();
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // Reading a file through, a second thread reads pieces ahead while this
  // one reads its own (format/piece_ahead.h). Off unless turned on; stays
  // off where the source cannot be read anywhere or no thread starts.
  void ReadPiecesAhead(bool on);

  Error ReadFull(char* dst, size_t n) {
    if (w_ - r_ >= n) {  // the common case, kept inline
      std::memcpy(dst, buf_.data() + r_, n);
      r_ += n;
      touched_ += 1 + n / 64;
      return {};
    }
    return readFullSlow(dst, n);
  }
  Result<uint8_t> ReadByte() {
    if (r_ < w_) return {static_cast<uint8_t>(buf_[r_++]), {}};
    return readByteSlow();
  }
  // Passes over n bytes, seeking over a long gap where the source can.
  // Returns how many were passed; EndOfStream when the source ended first.
  Result<uint64_t> Discard(uint64_t n);
  // Whether Discard(n) would seek over what of the n bytes the buffer does
  // not hold, rather than read it.
  bool SeeksOver(uint64_t n) const;
  // Bytes left before the end, when the source can tell.
  std::optional<uint64_t> Remaining() const;
  // Whether at least n more bytes are there; none when the source cannot tell.
  std::optional<bool> Holds(uint64_t n) const;
  // Whether the next byte comes without waiting for input.
  bool Ready() const { return r_ < w_ || src_.Ready(); }
  // Reads what the source has now behind what the buffer holds, moving that
  // to the buffer's start first. False when nothing came (the end, or an
  // error that the next read meets again) or the buffer is full.
  bool Refill();
  // Up to n bytes: what the buffer holds, else one read of the source. A
  // count of 0 with no error is the end.
  Result<size_t> ReadSome(char* dst, size_t n);
  size_t Capacity() const { return buf_.size(); }
  // True when the next n bytes are already in the buffer.
  bool Buffered(uint64_t n) const { return w_ - r_ >= n; }
  // The bytes already in the buffer and not yet handed out, valid until the
  // next read; Consume(n) hands out the first n of them. Lets a caller parse
  // a whole header in place instead of field by field.
  std::string_view Peek() const { return {buf_.data() + r_, w_ - r_}; }
  void Consume(size_t n) {
    r_ += n;
    touched_ += 1 + n / 64;
  }
  // Passes over the first n bytes of Peek() without looking at them, but for
  // the first few and those just after.
  void Pass(size_t n) {
    r_ += n;
    touched_ += 2;
  }
  // The source offset of the next byte handed out, when the source knows.
  std::optional<uint64_t> Offset() const;
  Source& source() const { return src_; }

 private:
  Result<size_t> fill();
  // A gap read through with the next fill rather than sought over.
  bool shortGap(uint64_t gap) const { return gap < std::min<uint64_t>(kReadThrough, buf_.size()); }
  Error readFullSlow(char* dst, size_t n);
  Result<uint8_t> readByteSlow();

  Source& src_;
  std::string buf_;
  size_t r_ = 0;  // read position in buf_
  size_t w_ = 0;  // end of valid data in buf_
  // After a skip or a large read straight from the source the reader most
  // likely wants one header: a short read copies less of what the next
  // skip or large read would take anyway.
  bool skipped_ = false;
  std::unique_ptr<PieceAhead> ahead_;
  // Cache lines of the buffer read, about, since it was last filled: how
  // densely its bytes are read (format/piece_ahead.h).
  size_t touched_ = 0;
};

}  // namespace vx::varchive
