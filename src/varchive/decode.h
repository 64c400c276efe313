// Payload decoders for data blocks. Each decodes one whole payload by itself
// and writes the content to `out` in order, adding to `written` what reached
// it. A refused write returns the output's own error; a fault of the data
// returns the decoder's failure text.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace vx::varchive {

Error DecodeGzip(std::string_view payload, Writer& out, int64_t& written);
Error DecodeLz4(std::string_view payload, Writer& out, int64_t& written);

}  // namespace vx::varchive
