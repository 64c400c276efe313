/*
 * Sends a block's payload to the gzip or LZ4 decoder by its code, or copies it out in pieces.
 */
#include "decode/decode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/format.h"

namespace vx::varchive {

Error CopyStored(PayloadInput& in, Writer& out, int64_t& written) {
  while (in.Left() > 0) {
    if (Error err = in.Need(kPayloadPiece)) return err;
    // May exceed kPayloadPiece: MemoryInput ignores the size asked of Need and offers all that is
    // left.
    std::string_view piece = in.Avail();
    if (Error err = out.Write(piece)) return err;
    written += static_cast<int64_t>(piece.size());
    in.Consume(piece.size());
  }
  return {};
}

const Error& TooLargeToHold() {
  // Static, since callers get a reference to it.
  static const Error e = Error::New("too large to hold");
  return e;
}

Error DecodePayload(Decoders& d, int8_t code, PayloadInput& in, Writer& out, int64_t& written) {
  switch (code) {
    case GzipCompression:
      return DecodeGzip(d, in, out, written);
    case Lz4Compression:
      return DecodeLz4(d, in, out, written);
    // Any other code, an unknown one included, is copied as stored, not refused.
    default:
      return CopyStored(in, out, written);
  }
}

}  // namespace vx::varchive
