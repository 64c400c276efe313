// Payload decoders for data blocks. Each decodes one whole payload by itself
// and writes the content to `out` in order, adding to `written` what reached
// it. A refused write returns the output's own error, and so does a failed
// read of the payload; a fault of the data returns the decoder's failure
// text.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "decode/page_buffer.h"

namespace vx::varchive {

// The payload of one data block as a decoder sees it: a window on the bytes
// from the current position on.
class PayloadInput {
 public:
  // Bytes before the position that stay readable after Consume, so that a
  // decoder may hand back what it read ahead (Back).
  static constexpr size_t kKeep = 16;

  virtual ~PayloadInput() = default;
  // The bytes at hand from the position on. Valid until the next Need.
  virtual std::string_view Avail() const = 0;
  // Makes at least min(n, Left()) bytes at hand. A failed read is returned.
  virtual Error Need(size_t n) = 0;
  // Moves the position past n bytes at hand, or back by up to kKeep bytes
  // already consumed since the last Need.
  virtual void Consume(size_t n) = 0;
  virtual void Back(size_t n) = 0;
  // Moves past n bytes (at most Left()), at hand or not.
  virtual Error Skip(uint64_t n) = 0;
  // Payload bytes from the position to the end, at hand or not.
  virtual uint64_t Left() const = 0;
};

// A payload held whole in memory.
class MemoryInput : public PayloadInput {
 public:
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}
  std::string_view Avail() const override { return bytes_.substr(pos_); }
  Error Need(size_t) override { return {}; }
  void Consume(size_t n) override { pos_ += n; }
  void Back(size_t n) override { pos_ -= n; }
  Error Skip(uint64_t n) override {
    pos_ += static_cast<size_t>(n);
    return {};
  }
  uint64_t Left() const override { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// The pieces in which a payload is read from its source, at most.
inline constexpr size_t kPayloadPiece = size_t{1} << 20;

// What a decoder returns when a block needs more memory than it may take,
// and what an output of bounded size refuses with: whoever decodes with
// bounded memory leaves such a payload to a caller that can decode it
// streaming.
const Error& TooLargeToHold();

struct GzipScratch;
struct Lz4Scratch;
struct ScratchFree {
  void operator()(GzipScratch* s) const;  // in gzip.cpp
  void operator()(Lz4Scratch* s) const;   // in lz4.cpp
};

// The decoders' memory, owned by whoever decodes (the reader, each worker)
// and kept from block to block: fresh pages cost more to touch here than
// decoding what goes into them. One thread at a time.
struct Decoders {
  std::unique_ptr<GzipScratch, ScratchFree> gzip;  // made on first use
  std::unique_ptr<Lz4Scratch, ScratchFree> lz4;    // made on first use
  PageBuffer pieces;                               // for a StreamInput
  // False: a legacy LZ4 frame, whose blocks decode to as much as 8 MiB
  // each, is refused with TooLargeToHold() instead.
  bool largeBlocks = true;
};

Error DecodeGzip(Decoders& d, PayloadInput& in, Writer& out, int64_t& written);
Error DecodeLz4(Decoders& d, PayloadInput& in, Writer& out, int64_t& written);
// Copies the payload as it is; the output's failure is returned unchanged.
Error CopyStored(PayloadInput& in, Writer& out, int64_t& written);

// Decodes a payload by its compression code.
Error DecodePayload(Decoders& d, int8_t code, PayloadInput& in, Writer& out, int64_t& written);

// One payload decoded with memory of its own.
inline Error DecodeGzip(PayloadInput& in, Writer& out, int64_t& written) {
  Decoders d;
  return DecodeGzip(d, in, out, written);
}
inline Error DecodeLz4(PayloadInput& in, Writer& out, int64_t& written) {
  Decoders d;
  return DecodeLz4(d, in, out, written);
}
inline Error DecodeGzip(std::string_view payload, Writer& out, int64_t& written) {
  MemoryInput in(payload);
  return DecodeGzip(in, out, written);
}
inline Error DecodeLz4(std::string_view payload, Writer& out, int64_t& written) {
  MemoryInput in(payload);
  return DecodeLz4(in, out, written);
}

}  // namespace vx::varchive
