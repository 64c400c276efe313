// In-memory throughput of the payload decoders, without file or pipe costs.
// Content: the file named by UNVARCH_BENCH_DATA (first 64 MiB), or mixed
// synthetic bytes.
#include <benchmark/benchmark.h>
#include <lz4frame.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "decode/decode.h"

namespace {

// Builds one block of content, compresses it whole with zlib and with LZ4, and times how fast each
// result decodes back. Each benchmark keeps its payload in a function-local static, so compression
// runs once, before the timed loop. run then decodes that payload repeatedly into a writer that
// drops the bytes, and adds up the decoded sizes for the reported rate.
class Discard : public vx::Writer {
 public:
  vx::Error Write(std::string_view) override { return {}; }
};

std::string content() {
  static const std::string data = [] {
    std::string s;
    if (const char* path = std::getenv("UNVARCH_BENCH_DATA")) {
      std::ifstream f(path, std::ios::binary);
      s.assign(std::istreambuf_iterator<char>(f), {});
      if (s.size() > (64u << 20)) s.resize(64u << 20);
    }
    // A file that is missing, unreadable or empty leaves s empty, so it too ends in synthetic
    // content.
    if (s.empty()) {
      uint32_t x = 1;
      while (s.size() < (64u << 20)) {
        x = x * 1103515245 + 12345;
        if (x >> 31) {
          s += "line " + std::to_string(x % 1000) + ": the quick brown fox jumps over the lazy dog\n";
        } else {
          // The shift wraps at 24, so the bytes repeat within the run: i = 24 yields the same byte
          // as i = 0.
          for (int i = 0; i < 64; ++i) s += static_cast<char>((x >> (i % 24)) & 0xff);
        }
      }
    }
    return s;
  }();
  return data;
}

std::string gzipped() {
  std::string in = content();
  z_stream zs{};
  // 31 is a 15-bit window plus 16, which asks zlib for a gzip header and trailer.
  deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // The buffer has the size deflateBound gave, so a single call finishes the stream.
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string lz4ed() {
  std::string in = content();
  LZ4F_preferences_t p{};
  p.frameInfo.blockSizeID = LZ4F_max4MB;
  p.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  std::string out(LZ4F_compressFrameBound(in.size(), &p), '\0');
  out.resize(LZ4F_compressFrame(out.data(), out.size(), in.data(), in.size(), &p));
  return out;
}

void run(benchmark::State& state, const std::string& payload,
         vx::Error (*decode)(std::string_view, vx::Writer&, int64_t&)) {
  Discard out;
  int64_t total = 0;
  for (auto _ : state) {
    int64_t written = 0;
    if (vx::Error err = decode(payload, out, written)) state.SkipWithError(err.Message().c_str());
    total += written;
  }
  // The total counts decoded bytes, so the rate is that of the output, not of the compressed
  // input.
  state.SetBytesProcessed(total);
}

void BM_Gzip(benchmark::State& state) {
  static const std::string payload = gzipped();
  run(state, payload, vx::varchive::DecodeGzip);
}
void BM_Lz4(benchmark::State& state) {
  static const std::string payload = lz4ed();
  run(state, payload, vx::varchive::DecodeLz4);
}

BENCHMARK(BM_Gzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
