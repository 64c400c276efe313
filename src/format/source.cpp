/*
 * Keeps read positions over files and memory, and serves exact-length reads from a buffer in front
 * of them. Bytes between r_ and w_ have been read from the source but not handed out, so the
 * source stands w_ - r_ bytes ahead of the caller. Small reads go through fill, which replaces the
 * buffer's content, while large reads and long skips bypass it once it is drained.
 */
#include "format/source.h"

#include "format/piece_ahead.h"

#include <algorithm>
#include <cstring>

namespace vx::varchive {

std::optional<uint64_t> FdSource::Remaining() const {
  if (!regular_) return std::nullopt;
  auto size = currentSize();
  if (!size) return std::nullopt;
  size_ = *size;
  // A position past the end, which SkipAhead permits, counts as nothing left.
  return size_ > pos_ ? static_cast<uint64_t>(size_ - pos_) : 0;
}

// With size_ 1000 and pos_ 900, n = 100 is answered from the size last seen; n = 101 asks for the
// file's size again.
std::optional<bool> FdSource::Holds(uint64_t n) const {
  if (!regular_) return std::nullopt;
  // A file only grows under a reader in the common case: the size seen
  // before answers yes for good; a no is checked against the file as it is.
  if (size_ > pos_ && static_cast<uint64_t>(size_ - pos_) >= n) return true;
  auto left = Remaining();
  if (!left) return std::nullopt;
  return *left >= n;
}

// Checks only that pos_ cannot overflow, not where the file ends; Discard asks Holds first for
// that reason.
bool FdSource::SkipAhead(uint64_t n) {
  if (!regular_ || n > static_cast<uint64_t>(INT64_MAX - pos_)) return false;
  pos_ += static_cast<int64_t>(n);
  return true;
}

std::optional<uint64_t> FdSource::Offset() const {
  if (!regular_) return std::nullopt;
  return static_cast<uint64_t>(pos_);
}

std::unique_ptr<Source> FdSource::At(uint64_t offset) const {
  // pread leaves the shared descriptor's offset alone, so copies can read
  // side by side.
  if (!regular_ || offset > static_cast<uint64_t>(INT64_MAX)) return nullptr;
  // The new reader shares the descriptor, so that must stay open as long as the copy reads. Its
  // size_ starts at 0, so its first Holds for a nonzero n asks the file.
  return std::unique_ptr<Source>(new FdSource(fd_, name_, regular_, static_cast<int64_t>(offset)));
}

std::unique_ptr<Source> BytesSource::At(uint64_t offset) const {
  auto copy = std::make_unique<BytesSource>(data_);
  // Clamped to the end, so that data_.size() - pos_ never wraps around.
  copy->pos_ = static_cast<size_t>(std::min<uint64_t>(offset, data_.size()));
  return copy;
}

Result<size_t> BytesSource::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return {k, {}};
}

bool BytesSource::SkipAhead(uint64_t n) {
  if (n > data_.size() - pos_) return false;
  pos_ += static_cast<size_t>(n);
  return true;
}

BufferedReader::BufferedReader(Source& src, size_t size) : src_(src), buf_(size, '\0') {}

BufferedReader::~BufferedReader() = default;

void BufferedReader::ReadPiecesAhead(bool on) {
  if (!on) {
    ahead_.reset();
  } else if (!ahead_) {
    ahead_ = PieceAhead::Start(src_, buf_.size());
  }
}

// Overwrites the buffer, so callers come here only once r_ == w_. After a skip it reads at most
// 512 bytes. touched_ still describes the piece just finished, and decides whether this one may
// come from the other thread before it is reset.
Result<size_t> BufferedReader::fill() {
  r_ = w_ = 0;
  bool whole = !skipped_;
  size_t want = whole ? buf_.size() : std::min<size_t>(buf_.size(), 512);
  skipped_ = false;
  bool sparse = touched_ < PieceAhead::kDense;
  touched_ = 0;
  if (whole && sparse && ahead_) {
    if (auto at = src_.Offset(); at && ahead_->Take(*at, buf_)) {
      // Take fills the buffer without moving src_; without this step the next read would return
      // the same piece again.
      src_.SkipAhead(want);
      w_ = want;
      return {w_, {}};
    }
  }
  auto [n, err] = src_.Read(buf_.data(), want);
  w_ = n;
  return {n, err};
}

// Moves the unread bytes to the front, so a view from an earlier Peek no longer holds.
bool BufferedReader::Refill() {
  if (r_ > 0) {
    std::memmove(buf_.data(), buf_.data() + r_, w_ - r_);
    w_ -= r_;
    r_ = 0;
  }
  if (w_ == buf_.size()) return false;
  auto [n, err] = src_.Read(buf_.data() + w_, buf_.size() - w_);
  w_ += n;
  return !err && n > 0;
}

Result<size_t> BufferedReader::ReadSome(char* dst, size_t n) {
  if (r_ == w_) {
    if (n >= buf_.size()) return src_.Read(dst, n);
    if (auto res = fill(); res.err || res.value == 0) return res;
  }
  size_t k = std::min(n, w_ - r_);
  std::memcpy(dst, buf_.data() + r_, k);
  r_ += k;
  return {k, {}};
}

// With a 4096-byte buffer holding 100 bytes, a read of 10000 copies those 100, then asks the
// source for 9900 straight into dst. If only 6000 arrive, the remaining 3900 go through fill.
Error BufferedReader::readFullSlow(char* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (r_ < w_) {
      size_t k = std::min(n - got, w_ - r_);
      std::memcpy(dst + got, buf_.data() + r_, k);
      r_ += k;
      got += k;
      continue;
    }
    Result<size_t> res;
    if (n - got >= buf_.size()) {
      res = src_.Read(dst + got, n - got);
      got += res.value;
      skipped_ = true;  // past a large piece, as past a skip
    } else {
      res = fill();
    }
    if (res.err) return res.err;
    if (res.value == 0) return got == 0 ? EndOfStream() : UnexpectedEnd();
  }
  return {};
}

Result<uint8_t> BufferedReader::readByteSlow() {
  if (r_ == w_) {
    auto [n, err] = fill();
    if (err) return {0, err};
    if (n == 0) return {0, EndOfStream()};
  }
  return {static_cast<uint8_t>(buf_[r_++]), {}};
}

// Mirrors the choice Discard makes, so the two conditions have to change together.
bool BufferedReader::SeeksOver(uint64_t n) const {
  uint64_t gap = n - std::min<uint64_t>(n, w_ - r_);
  return !shortGap(gap) && src_.Offset() && src_.Holds(gap).value_or(false);
}

Result<uint64_t> BufferedReader::Discard(uint64_t n) {
  uint64_t done = std::min<uint64_t>(n, w_ - r_);
  r_ += static_cast<size_t>(done);
  if (done == n) return {done, {}};
  uint64_t gap = n - done;
  if (shortGap(gap)) {
    // Short: the next fill takes it along with what follows.
    while (done < n) {
      if (r_ == w_) {
        auto [got, err] = fill();
        if (err) return {done, err};
        if (got == 0) return {done, EndOfStream()};
      }
      size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, w_ - r_));
      r_ += k;
      done += k;
    }
    return {done, {}};
  }
  // Long: seek when the source holds all the bytes, else read through in
  // large pieces.
  if (src_.Holds(gap).value_or(false) && src_.SkipAhead(gap)) {
    skipped_ = true;
    return {n, {}};
  }
  std::string scratch(static_cast<size_t>(std::min<uint64_t>(gap, 64 * 1024)), '\0');
  while (done < n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, scratch.size()));
    auto [got, err] = src_.Read(scratch.data(), want);
    if (err) return {done, err};
    if (got == 0) return {done, EndOfStream()};
    done += got;
  }
  return {done, {}};
}

std::optional<bool> BufferedReader::Holds(uint64_t n) const {
  if (Buffered(n)) return true;
  // Buffered(n) was false, so n exceeds what is held and the subtraction cannot wrap.
  return src_.Holds(n - (w_ - r_));
}

std::optional<uint64_t> BufferedReader::Offset() const {
  auto at = src_.Offset();
  if (!at) return std::nullopt;
  // A source at 4096 with 1000 bytes unread here gives 3096.
  return *at - (w_ - r_);
}

std::optional<uint64_t> BufferedReader::Remaining() const {
  auto rest = src_.Remaining();
  if (!rest) return std::nullopt;
  return *rest + (w_ - r_);
}

}  // namespace vx::varchive
