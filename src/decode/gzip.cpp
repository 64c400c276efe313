// gzip payloads: members back to back, inflated with ISA-L on the calling
// thread from pieces of the payload and written out in pieces of at most
// kPiece bytes as they come.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "decode/decode.h"

namespace vx::varchive {

namespace {
constexpr uint32_t kPiece = 1 << 20;
}  // namespace

// The decoder's memory, kept by its owner from one block to the next.
struct GzipScratch {
  inflate_state state;  // about 87 KB
  std::unique_ptr<uint8_t[]> piece = std::make_unique_for_overwrite<uint8_t[]>(kPiece);
};

void ScratchFree::operator()(GzipScratch* s) const { delete s; }

namespace {

// FTEXT, FHCRC, FEXTRA, FNAME and FCOMMENT; the three high bits are reserved.
constexpr uint8_t kReservedFlags = 0xe0;
constexpr uint8_t kFlagHcrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;

Error failed() { return Error::New("gzip decompression failed"); }

// One stage per part of the payload: a member's header, its deflate data up
// to and including its trailer, then either the end or the next header.
class GzipDecoder {
 public:
  GzipDecoder(GzipScratch& s, PayloadInput& in, Writer& out, int64_t& written)
      : in_(in), out_(out), written_(written), state_(&s.state), piece_(s.piece.get()) {}

  Error Run() {
    if (in_.Left() == 0) return failed();
    for (;;) {
      switch (stage_) {
        case Stage::Header:
          if (Error err = header()) return err;
          break;
        case Stage::Body:
          if (Error err = body()) return err;
          break;
        case Stage::Done:
          return {};
      }
    }
  }

 private:
  enum class Stage { Header, Body, Done };

  // Points the inflater at the bytes at hand.
  void feed() {
    std::string_view a = in_.Avail();
    state_->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(a.data()));
    state_->avail_in = static_cast<uint32_t>(std::min<size_t>(a.size(), UINT32_MAX));
  }

  // Moves the input to where the inflater stands; it may hand back bytes
  // it read ahead, at the end of a member.
  void follow(const uint8_t* before) {
    if (state_->next_in >= before) {
      in_.Consume(static_cast<size_t>(state_->next_in - before));
    } else {
      in_.Back(static_cast<size_t>(before - state_->next_in));
    }
  }

  // The end of a zero-terminated field that starts at `from` in the bytes
  // at hand, or 0 when the payload ends first.
  Result<size_t> pastZero(size_t from) {
    for (;;) {
      std::string_view a = in_.Avail();
      if (from < a.size()) {
        if (const void* z = std::memchr(a.data() + from, 0, a.size() - from)) {
          return {static_cast<size_t>(static_cast<const char*>(z) - a.data()) + 1, {}};
        }
      }
      if (a.size() >= in_.Left()) return {0, {}};
      from = std::max(from, a.size());
      if (Error err = in_.Need(a.size() * 2 + 64)) return {0, err};
    }
  }

  // The header's length shows only as it is read; once known, the whole
  // header is at hand and ISA-L's parser reads it in one call (the parser
  // inside isal_inflate has misread headers split across inputs).
  Error header() {
    if (Error err = in_.Need(10)) return err;
    std::string_view a = in_.Avail();
    auto at = [this](size_t i) { return static_cast<uint8_t>(in_.Avail()[i]); };
    if (a.size() < 10 || at(0) != 0x1f || at(1) != 0x8b || at(2) != 8) return failed();
    uint8_t flg = at(3);
    // ISA-L reads past reserved flag bits; a member that sets them is not one.
    if (flg & kReservedFlags) return failed();
    size_t len = 10;
    if (flg & kFlagExtra) {
      if (Error err = in_.Need(len + 2)) return err;
      if (in_.Avail().size() < len + 2) return failed();
      len += 2 + (at(len) | size_t{at(len + 1)} << 8);
    }
    for (uint8_t field : {kFlagName, kFlagComment}) {
      if (!(flg & field)) continue;
      if (Error err = in_.Need(len)) return err;
      auto [end, err] = pastZero(len);
      if (err) return err;
      if (end == 0) return failed();
      len = end;
    }
    if (flg & kFlagHcrc) len += 2;
    if (Error err = in_.Need(len)) return err;
    if (in_.Avail().size() < len) return failed();

    // The state is reused from block to block, and isal_inflate_init does
    // not reset all of it: what an earlier member left could change how
    // this one decodes. Start every member from a clean state.
    *state_ = inflate_state{};
    isal_inflate_init(state_);
    feed();
    const uint8_t* before = state_->next_in;
    isal_gzip_header h;
    isal_gzip_header_init(&h);
    if (isal_read_gzip_header(state_, &h) != ISAL_DECOMP_OK) return failed();
    follow(before);
    state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
    stage_ = Stage::Body;
    return {};
  }

  Error body() {
    if (state_->avail_in == 0 && in_.Left() > 0) {
      if (Error err = in_.Need(1)) return err;
      feed();
    }
    // Straight into the output's memory when it offers some, else into our
    // own piece and then out.
    std::span<char> room = out_.Space();
    bool inPlace = !room.empty();
    uint8_t* dst = inPlace ? reinterpret_cast<uint8_t*>(room.data()) : piece_;
    uint32_t cap = inPlace ? static_cast<uint32_t>(std::min<size_t>(room.size(), kPiece)) : kPiece;
    state_->next_out = dst;
    state_->avail_out = cap;
    const uint8_t* before = state_->next_in;
    uint32_t inBefore = state_->avail_in;
    int ret = isal_inflate(state_);
    follow(before);
    uint32_t n = cap - state_->avail_out;
    // What was decoded goes out before any verdict on the member.
    if (n > 0) {
      if (inPlace) {
        out_.Commit(n);
      } else if (Error err = out_.Write({reinterpret_cast<const char*>(piece_), n})) {
        return err;
      }
      written_ += n;
    }
    if (ret != ISAL_DECOMP_OK) return failed();
    if (state_->block_state == ISAL_BLOCK_FINISH) {
      stage_ = in_.Left() == 0 ? Stage::Done : Stage::Header;
      return {};
    }
    if (n == 0 && state_->avail_in == inBefore) {
      // Stuck on the bytes at hand while the payload has more: take more.
      if (in_.Left() > in_.Avail().size()) {
        if (Error err = in_.Need(in_.Avail().size() + 1)) return err;
        feed();
        return {};
      }
      // ISA-L answers OK for a member cut before its trailer: only
      // ISAL_BLOCK_FINISH says the trailer was read and matched, so a call
      // that neither takes input nor gives output means the payload ran out.
      return failed();
    }
    return {};
  }

  PayloadInput& in_;
  Writer& out_;
  int64_t& written_;
  Stage stage_ = Stage::Header;
  inflate_state* state_;
  uint8_t* piece_;
};

}  // namespace

Error DecodeGzip(Decoders& d, PayloadInput& in, Writer& out, int64_t& written) {
  if (!d.gzip) d.gzip.reset(new GzipScratch);
  return GzipDecoder(*d.gzip, in, out, written).Run();
}

}  // namespace vx::varchive
