// Decoding ahead on a second core: a worker runs the decoder into a small
// ring of buffers while the calling thread writes each filled buffer to the
// output, in order. Writes to the output happen only on the calling thread.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "base/io.h"

namespace vx::varchive {

// Buffers of the ring, and the most a decoder should hand over in one write
// for the two sides to overlap.
inline constexpr size_t kAheadSlot = 256 << 10;

// Whether a payload of `length` bytes is worth a worker: its output must
// span several buffers for any write to overlap decoding, and a second core
// must be there.
bool AheadPays(uint64_t length);

// Runs `decode` on the worker with an output that fills the ring, and writes
// the ring to `out`, adding to `written` what reached it. A refused write
// returns the output's own error and stops the decoder at its next write;
// otherwise everything decoded is written before the decoder's own result
// is returned. The worker holds nothing of the call once this returns.
Error DecodeAhead(const std::function<Error(Writer&)>& decode, Writer& out, int64_t& written);

}  // namespace vx::varchive
