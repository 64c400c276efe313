// gzip payloads: members back to back, inflated with ISA-L on the calling
// thread and written out in pieces of at most kPiece bytes as they come.
#include <isa-l/igzip_lib.h>

#include <memory>

#include "varchive/decode.h"

namespace vx::varchive {

namespace {

constexpr uint32_t kPiece = 1 << 20;
// FTEXT, FHCRC, FEXTRA, FNAME and FCOMMENT; the three high bits are reserved.
constexpr uint8_t kReservedFlags = 0xe0;

Error failed() { return Error::New("gzip decompression failed"); }

// One stage per part of the payload: a member's header, its deflate data up
// to and including its trailer, then either the end or the next header.
class GzipDecoder {
 public:
  GzipDecoder(std::string_view payload, Writer& out, int64_t& written)
      : next_(reinterpret_cast<const uint8_t*>(payload.data())),
        end_(next_ + payload.size()),
        out_(out),
        written_(written) {}

  Error Run() {
    if (next_ == end_) return failed();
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

  Error header() {
    size_t left = static_cast<size_t>(end_ - next_);
    if (left < 10 || next_[0] != 0x1f || next_[1] != 0x8b || next_[2] != 8) return failed();
    // ISA-L reads past reserved flag bits; a member that sets them is not one.
    if (next_[3] & kReservedFlags) return failed();
    isal_inflate_init(state_.get());
    state_->next_in = const_cast<uint8_t*>(next_);
    state_->avail_in = static_cast<uint32_t>(left);
    // The whole header is in the buffer, so it is parsed in one call; the
    // parser inside isal_inflate has misread headers split across inputs.
    isal_gzip_header h;
    isal_gzip_header_init(&h);
    if (isal_read_gzip_header(state_.get(), &h) != ISAL_DECOMP_OK) return failed();
    state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
    stage_ = Stage::Body;
    return {};
  }

  Error body() {
    state_->next_out = piece_.get();
    state_->avail_out = kPiece;
    uint32_t inBefore = state_->avail_in;
    int ret = isal_inflate(state_.get());
    uint32_t n = kPiece - state_->avail_out;
    // What was decoded goes out before any verdict on the member.
    if (n > 0) {
      if (Error err = out_.Write({reinterpret_cast<const char*>(piece_.get()), n})) return err;
      written_ += n;
    }
    if (ret != ISAL_DECOMP_OK) return failed();
    if (state_->block_state == ISAL_BLOCK_FINISH) {
      next_ = state_->next_in;
      stage_ = next_ == end_ ? Stage::Done : Stage::Header;
      return {};
    }
    // ISA-L answers OK for a member cut before its trailer: only
    // ISAL_BLOCK_FINISH says the trailer was read and matched, so a call
    // that neither takes input nor gives output means the payload ran out.
    if (n == 0 && state_->avail_in == inBefore) return failed();
    return {};
  }

  const uint8_t* next_;
  const uint8_t* end_;
  Writer& out_;
  int64_t& written_;
  Stage stage_ = Stage::Header;
  // About 87 KB: kept off the stack.
  std::unique_ptr<inflate_state> state_ = std::make_unique<inflate_state>();
  std::unique_ptr<uint8_t[]> piece_ = std::make_unique_for_overwrite<uint8_t[]>(kPiece);
};

}  // namespace

Error DecodeGzip(std::string_view payload, Writer& out, int64_t& written) {
  return GzipDecoder(payload, out, written).Run();
}

}  // namespace vx::varchive
