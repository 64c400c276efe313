// LZ4 payloads: frames back to back, each of the frame format (its header
// checked by liblz4's frame API, its blocks decoded by the block API, or by
// the frame API when they are linked), of the legacy format (by hand over
// the block decoder), or skippable. Everything runs on the calling thread;
// each block is taken whole from the payload, and written once it is
// decoded.
#include <lz4.h>
#include <lz4frame.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "decode/decode.h"
#include "decode/page_buffer.h"

namespace vx::varchive {

namespace {

constexpr uint32_t kFrameMagic = 0x184d2204;
constexpr uint32_t kLegacyMagic = 0x184c2102;
constexpr uint32_t kSkippableMagic = 0x184d2a50;  // low four bits free
constexpr size_t kLegacyBlockMax = 8 << 20;

// Frame descriptor flags (FLG byte).
constexpr uint8_t kFlagIndependent = 0x20;
constexpr uint8_t kFlagBlockChecksum = 0x10;
constexpr uint8_t kFlagContentSize = 0x08;
constexpr uint8_t kFlagContentChecksum = 0x04;
constexpr uint8_t kFlagDictId = 0x01;

Error failed() { return Error::New("lz4 decompression failed"); }

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// XXH32 with seed 0, for the frame's checksums. Its own because liblz4 may
// be built so that the compiler vectorizes its rounds without a 32-bit
// vector multiply (plain SSE2): that took more time than decoding the
// blocks. One pass over the bytes, fed in pieces of any size.
class Xxh32 {
 public:
  void Update(const uint8_t* p, size_t n) {
    total_ += n;
    if (held_ + n < 16) {
      std::memcpy(buf_ + held_, p, n);
      held_ += n;
      return;
    }
    if (held_ > 0) {
      size_t k = 16 - held_;
      std::memcpy(buf_ + held_, p, k);
      stripe(buf_);
      p += k;
      n -= k;
      held_ = 0;
    }
    uint32_t a = v_[0], b = v_[1], c = v_[2], d = v_[3];
    for (; n >= 16; p += 16, n -= 16) {
      a = round(a, le32(p));
      b = round(b, le32(p + 4));
      c = round(c, le32(p + 8));
      d = round(d, le32(p + 12));
    }
    v_[0] = a, v_[1] = b, v_[2] = c, v_[3] = d;
    std::memcpy(buf_, p, n);
    held_ = n;
  }

  uint32_t Digest() const {
    uint32_t h = total_ >= 16 ? rotl(v_[0], 1) + rotl(v_[1], 7) + rotl(v_[2], 12) + rotl(v_[3], 18) : P5;
    h += static_cast<uint32_t>(total_);
    const uint8_t* p = buf_;
    const uint8_t* end = buf_ + held_;
    for (; end - p >= 4; p += 4) h = rotl(h + le32(p) * P3, 17) * P4;
    for (; p < end; ++p) h = rotl(h + *p * P5, 11) * P1;
    h ^= h >> 15;
    h *= P2;
    h ^= h >> 13;
    h *= P3;
    h ^= h >> 16;
    return h;
  }

 private:
  static constexpr uint32_t P1 = 2654435761u, P2 = 2246822519u, P3 = 3266489917u;
  static constexpr uint32_t P4 = 668265263u, P5 = 374761393u;

  static uint32_t round(uint32_t acc, uint32_t input) {
    acc += input * P2;
#if defined(__GNUC__)
    // Keeps the four lanes scalar: vectorized, they are several times slower.
    __asm__("" : "+r"(acc));
#endif
    return rotl(acc, 13) * P1;
  }
  void stripe(const uint8_t* p) {
    for (int i = 0; i < 4; ++i) v_[i] = round(v_[i], le32(p + 4 * i));
  }

  uint32_t v_[4] = {P1 + P2, P2, 0, 0 - P1};
  uint8_t buf_[16] = {};
  size_t held_ = 0;
  uint64_t total_ = 0;
};

uint32_t xxh32(const uint8_t* p, size_t n) {
  Xxh32 h;
  h.Update(p, n);
  return h.Digest();
}

uint8_t headerChecksum(const uint8_t* descriptor, size_t n) {
  return static_cast<uint8_t>(xxh32(descriptor, n) >> 8);
}

struct DctxFree {
  void operator()(LZ4F_dctx* d) const { LZ4F_freeDecompressionContext(d); }
};

}  // namespace

// The decoder's memory, kept by its owner from one block to the next.
struct Lz4Scratch {
  std::unique_ptr<LZ4F_dctx, DctxFree> dctx;
  // Decoded blocks, of the frame's block maximum or 8 MiB for legacy frames.
  PageBuffer block;
};

void ScratchFree::operator()(Lz4Scratch* s) const { delete s; }

namespace {

class Lz4Decoder {
 public:
  Lz4Decoder(Lz4Scratch& s, bool largeBlocks, PayloadInput& in, Writer& out, int64_t& written)
      : in_(in), out_(out), written_(written), scratch_(s), largeBlocks_(largeBlocks), block_(s.block) {}

  Error Run() {
    if (in_.Left() == 0) return failed();
    for (;;) {
      Error err;
      switch (stage_) {
        case Stage::Magic:
          err = magic();
          break;
        case Stage::FrameHeader:
          err = frameHeader();
          break;
        case Stage::Block:
          err = block();
          break;
        case Stage::LegacyBlock:
          err = legacyBlock();
          break;
        case Stage::Done:
          return {};
      }
      if (err) return err;
    }
  }

 private:
  enum class Stage { Magic, FrameHeader, Block, LegacyBlock, Done };

  uint64_t left() const { return in_.Left(); }
  // The next n bytes, all at hand; n is at most left().
  Result<const uint8_t*> take(size_t n) {
    if (Error err = in_.Need(n)) return {nullptr, err};
    return {reinterpret_cast<const uint8_t*>(in_.Avail().data()), {}};
  }

  Error write(const char* p, size_t n) {
    if (n == 0) return {};
    if (Error err = out_.Write({p, n})) return err;
    written_ += static_cast<int64_t>(n);
    return {};
  }

  // Between frames: the end of the payload, or the next frame's magic.
  Error magic() {
    if (left() == 0) {
      stage_ = Stage::Done;
      return {};
    }
    if (left() < 4) return failed();
    auto [p, err] = take(left() >= 8 ? 8 : 4);
    if (err) return err;
    uint32_t m = le32(p);
    if (m == kFrameMagic) {
      stage_ = Stage::FrameHeader;
    } else if (m == kLegacyMagic) {
      if (!largeBlocks_) return TooLargeToHold();
      in_.Consume(4);
      legacyDecoded_ = 0;
      stage_ = Stage::LegacyBlock;
    } else if ((m & 0xfffffff0) == kSkippableMagic) {
      if (left() < 8 || le32(p + 4) > left() - 8) return failed();
      return in_.Skip(8 + uint64_t{le32(p + 4)});
    } else {
      return failed();
    }
    return {};
  }

  Error frameHeader() {
    if (left() < 7) return failed();
    auto [p, err] = take(left() >= 19 ? 19 : 7);
    if (err) return err;
    uint8_t flg = p[4];
    size_t size = 7 + (flg & kFlagContentSize ? 8 : 0) + (flg & kFlagDictId ? 4 : 0);
    if (left() < size) return failed();
    if (auto more = take(size); more.err) return more.err; else p = more.value;
    if (headerChecksum(p + 4, size - 5) != p[size - 1]) return failed();
    uint8_t header[19];
    std::memcpy(header, p, size);
    size_t given = size;
    // The frame API rejects a content size that differs from the decoded
    // length; the format takes it as information only, so it is dropped here.
    if (flg & kFlagContentSize) {
      header[4] = static_cast<uint8_t>(flg & ~kFlagContentSize);
      std::memmove(header + 6, header + 14, size - 14);
      given = size - 8;
      header[given - 1] = headerChecksum(header + 4, given - 5);
    }
    if (!dctx()) return failed();
    LZ4F_resetDecompressionContext(dctx());
    size_t srcSize = given, dstSize = 0;
    size_t r = LZ4F_decompress(dctx(), nullptr, &dstSize, header, &srcSize, nullptr);
    if (LZ4F_isError(r) || srcSize != given) return failed();
    // The frame API has checked the version, reserved bits and size index.
    unsigned sizeId = (p[5] >> 4) & 7;
    if (sizeId < 4) return failed();
    blockMax_ = size_t{1} << (8 + 2 * sizeId);
    blockChecksum_ = flg & kFlagBlockChecksum;
    contentChecksum_ = flg & kFlagContentChecksum;
    independent_ = flg & kFlagIndependent;
    content_ = Xxh32{};
    in_.Consume(size);
    stage_ = Stage::Block;
    return {};
  }

  // One block, or the end mark, handed whole to the frame API.
  Error block() {
    if (left() == 0) {
      // Cut after a whole block where the end mark should stand: complete,
      // unless a content checksum was announced to close the frame.
      if (contentChecksum_) return failed();
      stage_ = Stage::Magic;
      return {};
    }
    if (left() < 4) return failed();
    auto [p, err] = take(4);
    if (err) return err;
    uint32_t word = le32(p);
    size_t dataSize = word & 0x7fffffff;
    if (dataSize > blockMax_) return failed();
    size_t need = 4 + dataSize + (word == 0 ? (contentChecksum_ ? 4 : 0) : (blockChecksum_ ? 4 : 0));
    if (left() < need) return failed();
    if (auto whole = take(need); whole.err) return whole.err; else p = whole.value;
    // The checksums are checked here, not by the frame API (see Xxh32).
    const uint8_t* data = p + 4;
    if (word == 0) {
      if (contentChecksum_ && content_.Digest() != le32(data)) return failed();
    } else if (blockChecksum_ && xxh32(data, dataSize) != le32(data + dataSize)) {
      return failed();
    }
    if (word != 0 && independent_) {
      if (Error err = independentBlock(data, dataSize, word & 0x80000000)) return err;
      in_.Consume(need);
      return {};
    }
    if (Error err = blockRoom()) return err;
    LZ4F_decompressOptions_t options{};
    options.skipChecksums = 1;
    size_t fed = 0;
    size_t hint = 1;
    while (fed < need) {
      size_t srcSize = need - fed, dstSize = block_.capacity();
      hint = LZ4F_decompress(dctx(), block_.data(), &dstSize, p + fed, &srcSize, &options);
      if (LZ4F_isError(hint)) return failed();
      if (contentChecksum_) content_.Update(reinterpret_cast<const uint8_t*>(block_.data()), dstSize);
      if (Error err = write(block_.data(), dstSize)) return err;
      if (srcSize == 0 && dstSize == 0) return failed();
      fed += srcSize;
    }
    in_.Consume(need);
    if (word == 0) {
      if (hint != 0) return failed();
      stage_ = Stage::Magic;
    }
    return {};
  }

  // A block that needs nothing from the ones before it, decoded without the
  // frame API: straight into the output's memory when it offers room for
  // it (a block decoded ahead then never touches the block buffer), and a
  // stored one written from the payload as it stands.
  Error independentBlock(const uint8_t* data, size_t size, bool stored) {
    const char* src = reinterpret_cast<const char*>(data);
    if (stored) return decoded(src, size, false);
    std::span<char> room = out_.Space();
    if (!room.empty()) {
      int n = LZ4_decompress_safe(src, room.data(), static_cast<int>(size),
                                  static_cast<int>(std::min(room.size(), blockMax_)));
      if (n >= 0) return decoded(room.data(), static_cast<size_t>(n), true);
      // Corrupt, or larger than the room: the block buffer tells which.
    }
    if (Error err = blockRoom()) return err;
    int n = LZ4_decompress_safe(src, block_.data(), static_cast<int>(size), static_cast<int>(blockMax_));
    if (n < 0) return failed();
    return decoded(block_.data(), static_cast<size_t>(n), false);
  }

  // The block buffer, made room in only once a block needs it: blocks
  // decoded straight into the output never touch it.
  Error blockRoom() {
    if (!block_.Grow(blockMax_)) return Error::New(SysReason(ENOMEM));
    return {};
  }

  // A block's content, in the output's own memory already or to be written.
  Error decoded(const char* p, size_t n, bool inPlace) {
    if (contentChecksum_) content_.Update(reinterpret_cast<const uint8_t*>(p), n);
    if (!inPlace) return write(p, n);
    out_.Commit(n);
    written_ += static_cast<int64_t>(n);
    return {};
  }

  Error legacyBlock() {
    // The end of the payload where a block size is expected ends the frame.
    if (left() == 0) {
      stage_ = Stage::Magic;
      return {};
    }
    if (left() < 4) return failed();
    auto [p, err] = take(4);
    if (err) return err;
    uint32_t size = le32(p);
    in_.Consume(4);
    // Legacy streams were concatenated as they were: a magic here goes on.
    if (size == kLegacyMagic) return {};
    // A size equal to what the frame has decoded so far closes it.
    if (size == legacyDecoded_) {
      stage_ = Stage::Magic;
      return {};
    }
    if (size > kLegacyBlockMax || size > left()) return failed();
    if (auto whole = take(size); whole.err) return whole.err; else p = whole.value;
    if (!block_.Grow(kLegacyBlockMax)) return Error::New(SysReason(ENOMEM));
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(p), block_.data(), static_cast<int>(size),
                                static_cast<int>(kLegacyBlockMax));
    if (n < 0) return failed();
    in_.Consume(size);
    legacyDecoded_ += static_cast<uint64_t>(n);
    return write(block_.data(), static_cast<size_t>(n));
  }

  LZ4F_dctx* dctx() {
    auto& dctx = scratch_.dctx;
    if (!dctx) {
      LZ4F_dctx* d = nullptr;
      if (LZ4F_isError(LZ4F_createDecompressionContext(&d, LZ4F_VERSION))) d = nullptr;
      dctx.reset(d);
    }
    return dctx.get();
  }

  PayloadInput& in_;
  Writer& out_;
  int64_t& written_;
  Stage stage_ = Stage::Magic;
  Lz4Scratch& scratch_;
  bool largeBlocks_;

  size_t blockMax_ = 0;
  bool blockChecksum_ = false;
  bool contentChecksum_ = false;
  bool independent_ = false;
  Xxh32 content_;  // of the frame's content so far
  PageBuffer& block_;

  uint64_t legacyDecoded_ = 0;
};

}  // namespace

Error DecodeLz4(Decoders& d, PayloadInput& in, Writer& out, int64_t& written) {
  if (!d.lz4) d.lz4.reset(new Lz4Scratch);
  return Lz4Decoder(*d.lz4, d.largeBlocks, in, out, written).Run();
}

}  // namespace vx::varchive
