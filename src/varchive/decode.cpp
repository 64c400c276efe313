#include "varchive/decode.h"

#include <algorithm>
#include <cerrno>

#include "varchive/page_buffer.h"
#include "varchive/reader.h"

namespace vx::varchive {

Error VArchiveReader::readPayload(uint32_t length, Writer& writeto, int8_t code, int64_t& written) {
  bool sized = reader.Buffered(length);
  if (!sized) {
    auto left = reader.Remaining();
    if (left && *left < length) return UnexpectedEnd();
    sized = left.has_value();
  }
  // Hold the bytes that arrive, never the claimed length up front.
  size_t step = sized ? length : size_t{1} << 20;
  PageBuffer buf;
  size_t got = 0;
  while (got < length) {
    size_t k = std::min<size_t>(length - got, std::max(step, got));
    if (!buf.Grow(got + k, got)) return Error::New(SysReason(ENOMEM));
    if (Error err = readField(buf.data() + got, k)) return err;
    got += k;
  }
  std::string_view payload(buf.data(), length);
  switch (code) {
    case GzipCompression:
      return DecodeGzip(payload, writeto, written);
    case Lz4Compression:
      return DecodeLz4(payload, writeto, written);
    default:
      if (length > 0) {
        if (Error err = writeto.Write(payload)) return err;
      }
      written = length;
      return {};
  }
}

}  // namespace vx::varchive
