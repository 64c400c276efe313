#include "varchive/decode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/per_thread.h"
#include "varchive/ahead.h"
#include "varchive/reader.h"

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
  size_t pull = static_cast<size_t>(std::min<uint64_t>(unread_, buf_.capacity() - w_));
  if (Error err = reader_.ReadFull(buf_.data() + w_, pull)) {
    return err.Is(EndOfStream()) ? UnexpectedEnd() : err;
  }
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
  auto [done, err] = reader_.Discard(n);
  if (err) return err.Is(EndOfStream()) ? UnexpectedEnd() : err;
  return {};
}

Error CopyStored(PayloadInput& in, Writer& out, int64_t& written) {
  while (in.Left() > 0) {
    if (Error err = in.Need(StreamInput::kPiece)) return err;
    std::string_view piece = in.Avail();
    if (Error err = out.Write(piece)) return err;
    written += static_cast<int64_t>(piece.size());
    in.Consume(piece.size());
  }
  return {};
}

PageBuffer& ThreadPieces() { return PerThread<PageBuffer>(); }

Error DecodePayload(int8_t code, PayloadInput& in, Writer& out, int64_t& written) {
  switch (code) {
    case GzipCompression:
      return DecodeGzip(in, out, written);
    case Lz4Compression:
      return DecodeLz4(in, out, written);
    default:
      return CopyStored(in, out, written);
  }
}

bool VArchiveReader::useAhead() {
  if (ahead) return true;
  if (!aheadWanted.value_or(false)) return false;
  ahead = DecodeAhead::New(reader.source());
  if (!ahead) aheadWanted = false;
  return ahead != nullptr;
}

Error VArchiveReader::readPayload(uint32_t length, Writer& writeto, int8_t code, int64_t& written) {
  bool sized = reader.Buffered(length);
  auto holds = sized ? std::optional<bool>(true) : reader.Holds(length);
  if (holds == false) return UnexpectedEnd();
  if (holds && code != NoCompression && useAhead()) {
    Error err;
    if (auto at = reader.Offset(); at && ahead->Take({code, *at, length}, writeto, written, err)) {
      if (err) return err;
      if (Error skip = reader.Discard(length).err) return skip.Is(EndOfStream()) ? UnexpectedEnd() : skip;
      return {};
    }
  }
  if (!sized && holds) {
    // The file holds the whole payload: take it in pieces as the decoder
    // goes, so memory does not follow the payload's size. The buffer
    // stays for the next block.
    StreamInput in(reader, length, ThreadPieces());
    return DecodePayload(code, in, writeto, written);
  }
  // A pipe cannot tell whether the payload is all there: hold the bytes
  // that arrive, never the claimed length up front, and decode only once
  // they all came.
  size_t step = sized ? length : size_t{1} << 20;
  PageBuffer buf;
  size_t got = 0;
  while (got < length) {
    size_t k = std::min<size_t>(length - got, std::max(step, got));
    if (!buf.Grow(got + k, got)) return Error::New(SysReason(ENOMEM));
    if (Error err = readField(buf.data() + got, k)) return err;
    got += k;
  }
  MemoryInput in({buf.data(), length});
  return DecodePayload(code, in, writeto, written);
}

}  // namespace vx::varchive
