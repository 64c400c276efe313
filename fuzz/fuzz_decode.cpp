// ReadBloc decoding an arbitrary payload. The first byte picks the block's
// compression code, and whether the output refuses writes past some count;
// the rest is the payload, framed as one data block and an end marker.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/io.h"
#include "varchive/reader.h"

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

}  // namespace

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

  BytesSource src(block);
  auto reader = NewVArchiveReader(src);
  CHECK(reader && reader->nextBlocType == DataBloc);
  Sink sink(limit);
  auto [written, err] = reader->ReadBloc(&sink);
  if (err) {
    CHECK(written == 0);
    const std::string& m = err.Message();
    bool refused = m == "write sink: no space left on device";
    CHECK(!refused || limit != UINT64_MAX);
    if (code == GzipCompression) CHECK(refused || m == "gzip decompression failed");
    if (code == Lz4Compression) CHECK(refused || m == "lz4 decompression failed");
    if (code == NoCompression) CHECK(refused);
    return 0;
  }
  CHECK(written >= 0 && static_cast<uint64_t>(written) == sink.count);
  CHECK(reader->nextBlocType == EofBloc);
  if (code == NoCompression) {
    CHECK(sink.count == payload.size());
    CHECK(sink.head == payload.substr(0, sink.head.size()));
  } else {
    CHECK(!payload.empty());
  }
  return 0;
}
