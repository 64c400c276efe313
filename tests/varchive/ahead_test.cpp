// Decoding ahead on a worker while the calling thread writes: order, errors
// and the worker's end, directly and through the reader.
#include "varchive/ahead.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <thread>

#include "support/archive_builder.h"
#include "support/sources.h"
#include "varchive/decode_fixtures.h"
#include "varchive/reader.h"

namespace vx::varchive {
namespace {

using vx::testing::ArchiveBuilder;
using vx::testing::FullDiskWriter;
using vx::testing::GzipMember;
using vx::testing::Mixed;
using vx::testing::RecordingWriter;

int threadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// Whatever sizes the decoder writes in, the output gets the same bytes in
// the same order, in the same writes split at a buffer's size, and the
// count of them.
TEST(DecodeAhead, KeepsOrderAndWrites) {
  std::string content = Mixed(3 << 20, 21);
  for (size_t step : {size_t{1000}, kAheadSlot, kAheadSlot + 1, size_t{3} << 20}) {
    SCOPED_TRACE(step);
    RecordingWriter out;
    int64_t written = 0;
    std::vector<size_t> want;
    Error err = DecodeAhead(
        [&](Writer& w) {
          for (size_t at = 0; at < content.size(); at += step) {
            std::string_view part = std::string_view(content).substr(at, step);
            for (size_t k = 0; k < part.size(); k += kAheadSlot) want.push_back(std::min(kAheadSlot, part.size() - k));
            if (Error e = w.Write(part)) return e;
          }
          return Error{};
        },
        out, written);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(written, static_cast<int64_t>(content.size()));
    EXPECT_TRUE(out.data == content);
    EXPECT_EQ(out.sizes, want);
  }
}

// The decoder's fault comes after everything it wrote before it; a fault
// before any output writes nothing.
TEST(DecodeAhead, DecoderFaultComesAfterItsOutput) {
  struct {
    size_t before;
  } cases[] = {{0}, {100}, {3 * kAheadSlot + 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    std::string content = Mixed(c.before, 22);
    StringWriter out;
    int64_t written = 0;
    Error err = DecodeAhead(
        [&](Writer& w) {
          if (Error e = w.Write(content)) return e;
          return Error::New("gzip decompression failed");
        },
        out, written);
    EXPECT_EQ(err.Message(), "gzip decompression failed");
    EXPECT_TRUE(out.data == content);
    EXPECT_EQ(written, static_cast<int64_t>(c.before));
  }
}

// A refused write is the call's error and stops the decoder: one that would
// write forever ends at its next write, so the call returns.
TEST(DecodeAhead, RefusedWriteStopsTheDecoder) {
  std::string piece(kAheadSlot, 'x');
  for (size_t room : {size_t{0}, 2 * kAheadSlot}) {
    SCOPED_TRACE(room);
    FullDiskWriter out(room);
    int64_t written = 0;
    Error seen;
    Error err = DecodeAhead(
        [&](Writer& w) {
          for (;;) {
            if (Error e = w.Write(piece)) {
              seen = e;
              return e;
            }
          }
        },
        out, written);
    EXPECT_EQ(err.Message(), "write out/big.bin: no space left on device");
    EXPECT_EQ(written, static_cast<int64_t>(room));
    EXPECT_EQ(out.data.size(), room);
    // The decoder saw its writes refused before the call returned.
    EXPECT_TRUE(seen);
  }
}

// Through the reader, with payloads large enough to go to the worker, from
// a file (taken in pieces by the worker) and from a pipe (held whole).
struct Origin {
  const char* name;
  bool file;
};
const Origin kOrigins[] = {{"file", true}, {"pipe", false}};

std::unique_ptr<Source> sourceOf(const Origin& o, std::string bytes) {
  if (o.file) return std::make_unique<vx::testing::FileLikeSource>(std::move(bytes));
  return std::make_unique<vx::testing::TrickleSource>(std::move(bytes));
}

TEST(ReadBlocAhead, CrcFaultAfterSeveralPiecesWritesThemFirst) {
  std::string content = Mixed(3 << 20, 23);
  std::string gz = GzipMember(content);
  ASSERT_TRUE(AheadPays(gz.size()));
  gz[gz.size() - 8] ^= 1;
  for (const auto& o : kOrigins) {
    SCOPED_TRACE(o.name);
    ArchiveBuilder b;
    b.File("f").Data(GzipCompression, gz).End();
    auto src = sourceOf(o, b.Bytes());
    auto reader = NewVArchiveReader(*src);
    ASSERT_FALSE(reader->Next().err);
    RecordingWriter out;
    auto r = reader->ReadBloc(&out);
    EXPECT_EQ(r.err.Message(), "gzip decompression failed");
    EXPECT_TRUE(out.data == content);
    EXPECT_GT(out.sizes.size(), 4u);
  }
}

TEST(ReadBlocAhead, RefusedWriteMidwayKeepsItsOwnError) {
  std::string content = Mixed(4 << 20, 24);
  std::string gz = GzipMember(content);
  ASSERT_TRUE(AheadPays(gz.size()));
  for (const auto& o : kOrigins) {
    SCOPED_TRACE(o.name);
    ArchiveBuilder b;
    b.File("f").Data(GzipCompression, gz).File("g").End();
    auto src = sourceOf(o, b.Bytes());
    auto reader = NewVArchiveReader(*src);
    ASSERT_FALSE(reader->Next().err);
    FullDiskWriter out(1 << 20);
    auto r = reader->ReadBloc(&out);
    EXPECT_EQ(r.err.Message(), "write out/big.bin: no space left on device");
    EXPECT_EQ(out.data.size(), size_t{1} << 20);
    EXPECT_TRUE(content.starts_with(out.data));
  }
}

// A payload cut short by the archive's end: nothing is written.
TEST(ReadBlocAhead, CutPayloadWritesNothing) {
  std::string gz = GzipMember(Mixed(2 << 20, 25));
  for (const auto& o : kOrigins) {
    SCOPED_TRACE(o.name);
    ArchiveBuilder b;
    b.File("f").Data(GzipCompression, gz);
    std::string bytes = b.Bytes();
    bytes.resize(bytes.size() - gz.size() / 2);
    auto src = sourceOf(o, bytes);
    auto reader = NewVArchiveReader(*src);
    ASSERT_FALSE(reader->Next().err);
    StringWriter out;
    auto r = reader->ReadBloc(&out);
    EXPECT_EQ(r.err.Message(), "unexpected EOF");
    EXPECT_EQ(out.data, "");
  }
}

// Block after block goes through one worker: no thread is left per block,
// and the blocks stay in order with those decoded on the calling thread.
TEST(ReadBlocAhead, ManyBlocksInARowLeaveNoThreads) {
  // Its own thread, so that a worker of an earlier test does not count.
  std::thread([] {
    int before = threadCount();
    ASSERT_GT(before, 0);
    ArchiveBuilder b;
    b.File("f");
    std::string want;
    for (uint32_t i = 0; i < 24; ++i) {
      std::string part = Mixed(2 * kAheadSlot + 1000 * i, 100 + i);
      std::string gz = GzipMember(part);
      ASSERT_TRUE(AheadPays(gz.size()));
      b.Data(GzipCompression, gz).Stored(std::to_string(i));
      want += part + std::to_string(i);
    }
    b.End();
    vx::testing::FileLikeSource src(b.Bytes());
    auto reader = NewVArchiveReader(src);
    ASSERT_FALSE(reader->Next().err);
    StringWriter out;
    while (reader->nextBlocType == DataBloc) {
      auto r = reader->ReadBloc(&out);
      ASSERT_FALSE(r.err) << r.err.Message();
    }
    EXPECT_TRUE(out.data == want);
    EXPECT_LE(threadCount(), before + 1);
  }).join();
}

}  // namespace
}  // namespace vx::varchive
