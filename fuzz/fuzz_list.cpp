// Listing over arbitrary bytes. The same bytes are listed twice, from memory
// and through a source that trickles a few bytes per read and cannot tell its
// size, and both listings must agree: what an archive lists must not depend
// on how its bytes arrive.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/io.h"
#include "quiet_log.h"
#include "support/sources.h"
#include "format/reader.h"
#include "list/list.h"

namespace {

using namespace vx;
using namespace vx::varchive;

// The listing, then a line with the error's text.
std::string listing(Source& src) {
  auto reader = NewVArchiveReader(src);
  if (!reader) return "no reader";
  StringWriter out;
  Error err = List(*reader, out);
  return out.data + "\n-- " + (err ? err.Message() : "ok");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::fuzzing::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  BytesSource whole(bytes);
  vx::testing::TrickleSource trickle(std::string(bytes), 7);
  std::string a = listing(whole);
  std::string b = listing(trickle);
  if (a != b) {
    std::fprintf(stderr, "listing differs by source:\n%s\n---- trickled:\n%s\n", a.c_str(), b.c_str());
    std::abort();
  }
  return 0;
}
