#include "varchive/decode.h"

#include <algorithm>

#include "varchive/reader.h"

namespace vx::varchive {

Error VArchiveReader::readPayload(uint32_t length, Writer& writeto, int8_t code, int64_t& written) {
  std::string payload;
  auto left = reader.Remaining();
  if (left && *left < length) return UnexpectedEnd();
  // Hold the bytes that arrive, never the claimed length up front.
  size_t step = left ? length : size_t{1} << 20;
  while (payload.size() < length) {
    size_t got = payload.size();
    size_t k = std::min<size_t>(length - got, std::max(step, got));
    payload.resize(got + k);
    if (Error err = readField(payload.data() + got, k)) return err;
  }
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
