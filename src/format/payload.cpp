#include "format/payload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vx::varchive {

StreamInput::StreamInput(BufferedReader& reader, uint64_t length, PageBuffer& buf, size_t piece)
    : reader_(reader), unread_(length), buf_(buf), piece_(std::max(piece, kKeep)) {}

Error StreamInput::Need(size_t n) {
  n = static_cast<size_t>(std::min<uint64_t>(n, Left()));
  if (w_ - r_ >= n) return {};
  // Keep the last kKeep consumed bytes in front, for Back.
  size_t keep = std::min(r_, kKeep);
  size_t from = r_ - keep;
  if (from > 0) {
    std::memmove(buf_.data(), buf_.data() + from, w_ - from);
    r_ -= from;
    w_ -= from;
  }
  // Large reads: a whole piece when the payload has that much left.
  size_t want = std::max(r_ + n, static_cast<size_t>(std::min<uint64_t>(piece_, r_ + Left())));
  if (!buf_.Grow(want, w_)) return Error::New(SysReason(ENOMEM));
  // No more than asked for, whatever room the buffer has.
  size_t pull = static_cast<size_t>(std::min<uint64_t>(unread_, want - w_));
  if (Error err = reader_.ReadFull(buf_.data() + w_, pull)) return MidBlock(err);
  w_ += pull;
  unread_ -= pull;
  return {};
}

Error StreamInput::Skip(uint64_t n) {
  uint64_t here = std::min<uint64_t>(n, w_ - r_);
  r_ += static_cast<size_t>(here);
  n -= here;
  if (n == 0) return {};
  unread_ -= n;
  return MidBlock(reader_.Discard(n).err);
}

}  // namespace vx::varchive
