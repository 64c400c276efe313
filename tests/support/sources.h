// Byte sources with the awkward habits of real inputs.
#pragma once

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "format/source.h"

namespace vx::testing {

// Hands out at most `chunk` bytes per read and cannot tell its size, like a
// pipe. Counts its reads.
class TrickleSource : public varchive::Source {
 public:
  TrickleSource(std::string data, size_t chunk = 1 << 20) : data_(std::move(data)), chunk_(chunk) {}
  Result<size_t> Read(char* buf, size_t n) override {
    ++reads;
    largest = std::max(largest, n);
    size_t k = std::min({n, chunk_, data_.size() - pos_});
    data_.copy(buf, k, pos_);
    pos_ += k;
    return {k, {}};
  }
  size_t Consumed() const { return pos_; }
  int reads = 0;
  size_t largest = 0;

 protected:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Like a regular file: tells how many bytes are left, so the reader may take
// a payload in pieces. A read that reaches `failAt` fails as a disk would.
class FileLikeSource : public TrickleSource {
 public:
  FileLikeSource(std::string data, size_t failAt = std::string::npos)
      : TrickleSource(std::move(data)), failAt_(failAt) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= failAt_) return {0, SysError("read", "a.var", EIO)};
    return TrickleSource::Read(buf, std::min(n, failAt_ - pos_));
  }
  std::optional<uint64_t> Remaining() const override { return data_.size() - pos_; }

 private:
  size_t failAt_;
};

// A regular file that can be read anywhere, from several threads at once,
// with a bad stretch of `badLength` bytes at `badAt` (to the end when npos):
// a read that begins inside it fails, one that begins before it stops short
// of it, one after it succeeds.
class BadStretchSource : public varchive::Source {
 public:
  BadStretchSource(std::shared_ptr<const std::string> data, size_t badAt, size_t badLength, size_t pos = 0)
      : data_(std::move(data)), badAt_(badAt), badLength_(badLength), pos_(pos) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t goodAgain = badLength_ == std::string::npos ? std::string::npos : badAt_ + badLength_;
    if (pos_ >= badAt_ && pos_ < goodAgain) return {0, SysError("read", "a.var", EIO)};
    if (pos_ < badAt_) n = std::min(n, badAt_ - pos_);
    size_t k = std::min(n, data_->size() - std::min(pos_, data_->size()));
    data_->copy(buf, k, pos_);
    pos_ += k;
    return {k, {}};
  }
  std::optional<uint64_t> Remaining() const override { return data_->size() - std::min(pos_, data_->size()); }
  bool SkipAhead(uint64_t n) override {
    if (n > *Remaining()) return false;
    pos_ += static_cast<size_t>(n);
    return true;
  }
  std::optional<uint64_t> Offset() const override { return pos_; }
  std::unique_ptr<varchive::Source> At(uint64_t offset) const override {
    return std::make_unique<BadStretchSource>(data_, badAt_, badLength_, static_cast<size_t>(offset));
  }

 private:
  std::shared_ptr<const std::string> data_;
  size_t badAt_;
  size_t badLength_;
  size_t pos_;
};

}  // namespace vx::testing
