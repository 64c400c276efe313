// A data block's payload read from the archive in pieces, as a decoder asks
// for them.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "decode/decode.h"
#include "decode/page_buffer.h"
#include "format/source.h"

namespace vx::varchive {

// A payload of `length` bytes read from `reader` in pieces as the decoder
// asks for them, through `buf` (kept by the caller from one block to the
// next, so that its memory is touched once). A read goes straight from the
// source into `buf`, up to `piece` bytes or what the decoder needs at once.
// The source's end inside the payload is "unexpected EOF".
class StreamInput : public PayloadInput {
 public:
  static constexpr size_t kPiece = kPayloadPiece;

  StreamInput(BufferedReader& reader, uint64_t length, PageBuffer& buf, size_t piece = kPiece);
  std::string_view Avail() const override { return {buf_.data() + r_, w_ - r_}; }
  Error Need(size_t n) override;
  void Consume(size_t n) override { r_ += n; }
  void Back(size_t n) override { r_ -= n; }
  Error Skip(uint64_t n) override;
  uint64_t Left() const override { return (w_ - r_) + unread_; }

 private:
  BufferedReader& reader_;
  uint64_t unread_;  // payload bytes not yet taken from the reader
  PageBuffer& buf_;
  size_t piece_;
  size_t r_ = 0;
  size_t w_ = 0;
};

}  // namespace vx::varchive
