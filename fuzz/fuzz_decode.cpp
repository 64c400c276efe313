// ReadBloc decoding an arbitrary payload. The first byte picks the block's
// compression code, and whether the output refuses writes past some count;
// the rest is the payload, framed as one data block and an end marker. The
// block is read twice, from memory and from a source that cannot tell its
// size (as a pipe), where the payload buffer grows with what arrives; both
// reads must give the same output and the same outcome.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/io.h"
#include "quiet_log.h"
#include "support/sources.h"
#include "format/reader.h"

namespace {

using namespace vx;
using namespace vx::varchive;

#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                  \
    }                                                                \
  } while (0)

// Counts what it takes, keeps the first bytes for comparison, and refuses
// any write that would go past `limit`.
class Sink : public Writer {
 public:
  explicit Sink(uint64_t limit) : limit_(limit) {}
  Error Write(std::string_view bytes) override {
    CHECK(!bytes.empty());
    if (count + bytes.size() > limit_) return Error::New("write sink: no space left on device");
    count += bytes.size();
    if (head.size() < 1 << 16) head.append(bytes.substr(0, (1 << 16) - head.size()));
    return {};
  }
  uint64_t count = 0;
  std::string head;

 private:
  uint64_t limit_;
};

struct Outcome {
  int64_t written;
  std::string err;
  uint64_t count;
  std::string head;
};

Outcome readBloc(Source& src, uint64_t limit) {
  auto reader = NewVArchiveReader(src);
  CHECK(reader && reader->nextBlocType == DataBloc);
  Sink sink(limit);
  auto [written, err] = reader->ReadBloc(&sink);
  if (!err) CHECK(reader->nextBlocType == EofBloc);
  return {written, err ? err.Message() : "", sink.count, sink.head};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::fuzzing::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int8_t codes[] = {GzipCompression, Lz4Compression, NoCompression};
  uint8_t pick = data[0];
  int8_t code = codes[(pick & 0x7f) % 3];
  uint64_t limit = pick & 0x80 ? uint64_t{(pick & 0x7f) / 3u} * 4096 : UINT64_MAX;
  std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string block;
  block += static_cast<char>(DataBloc);
  block += static_cast<char>(code);
  for (int i = 0; i < 4; ++i) block += static_cast<char>(payload.size() >> (8 * i));
  block.append(payload);
  block += static_cast<char>(EofBloc);

  BytesSource whole(block);
  Outcome o = readBloc(whole, limit);
  // A pipe-like source: no size, and short reads.
  vx::testing::TrickleSource piped(block, 1000);
  Outcome p = readBloc(piped, limit);
  CHECK(o.written == p.written && o.err == p.err && o.count == p.count && o.head == p.head);

  if (!o.err.empty()) {
    CHECK(o.written == 0);
    bool refused = o.err == "write sink: no space left on device";
    CHECK(!refused || limit != UINT64_MAX);
    if (code == GzipCompression) CHECK(refused || o.err == "gzip decompression failed");
    if (code == Lz4Compression) CHECK(refused || o.err == "lz4 decompression failed");
    if (code == NoCompression) CHECK(refused);
    return 0;
  }
  CHECK(o.written >= 0 && static_cast<uint64_t>(o.written) == o.count);
  if (code == NoCompression) {
    CHECK(o.count == payload.size());
    CHECK(o.head == payload.substr(0, o.head.size()));
  } else {
    CHECK(!payload.empty());
  }
  return 0;
}
