// Byte sources with the awkward habits of real inputs.
#pragma once

#include <algorithm>
#include <cerrno>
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

}  // namespace vx::testing
