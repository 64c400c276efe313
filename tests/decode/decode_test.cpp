// Data blocks read with an output, through the reader.
#include <gtest/gtest.h>

#include <string>

#include "support/archive_builder.h"
#include "support/sources.h"
#include "decode/decode_fixtures.h"
#include "format/reader.h"

namespace vx::varchive {
namespace {

using vx::testing::ArchiveBuilder;
using vx::testing::FullDiskWriter;
using vx::testing::Mixed;
using vx::testing::TrickleSource;

// A reader over `bytes` that stands at the first data block of file "f".
struct AtData {
  explicit AtData(const ArchiveBuilder& b) : src(b.Bytes()), reader(NewVArchiveReader(src)) {
    auto f = reader->Next();
    EXPECT_FALSE(f.err) << f.err.Message();
    EXPECT_EQ(reader->nextBlocType, DataBloc);
  }
  TrickleSource src;
  std::unique_ptr<VArchiveReader> reader;
};

TEST(ReadBloc, EmptyPayloads) {
  struct {
    int8_t code;
    const char* err;  // empty: success
  } cases[] = {
      {GzipCompression, "gzip decompression failed"},
      {Lz4Compression, "lz4 decompression failed"},
      {NoCompression, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.code));
    ArchiveBuilder b;
    b.File("f").Data(c.code, "").End();
    AtData at(b);
    StringWriter out;
    auto r = at.reader->ReadBloc(&out);
    EXPECT_EQ(r.err.Message(), c.err);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(out.data, "");
  }
}

// A file's blocks may each use another code; each is decoded by itself, and
// the reader moves on to the next block after each.
TEST(ReadBloc, OneFileWithGzipStoredAndLz4Blocks) {
  std::string a = Mixed(3 << 20, 1), b = "abc", c = Mixed(200000, 3), d = Mixed(5000, 4);
  ArchiveBuilder arch;
  arch.File("f").Gzip(a).Stored(b).Lz4(c).Data(Lz4Compression, vx::testing::Lz4LegacyFrame(d)).File("g").End();
  AtData at(arch);
  StringWriter out;
  std::vector<int64_t> counts;
  while (at.reader->nextBlocType == DataBloc) {
    auto r = at.reader->ReadBloc(&out);
    ASSERT_FALSE(r.err) << r.err.Message();
    counts.push_back(r.value);
  }
  EXPECT_TRUE(out.data == a + b + c + d);
  EXPECT_EQ(counts, (std::vector<int64_t>{int64_t(a.size()), 3, int64_t(c.size()), int64_t(d.size())}));
  auto g = at.reader->Next();
  ASSERT_FALSE(g.err);
  EXPECT_EQ(g.value.Path, "g");
  EXPECT_TRUE(at.reader->Next().err.Is(EndOfStream()));
}

// Faults of the data give the decompression texts, after what was decoded
// before them has been written.
TEST(ReadBloc, DataFaultsGiveTheDecompressionTexts) {
  std::string content = Mixed(10000, 5);
  std::string gz = vx::testing::GzipMember(content);
  gz[gz.size() - 8] ^= 1;
  std::string lz = vx::testing::Lz4FrameWith(content, {.contentChecksum = true});
  lz.back() ^= 1;
  struct {
    int8_t code;
    std::string payload;
    const char* err;
  } cases[] = {
      {GzipCompression, gz, "gzip decompression failed"},
      {Lz4Compression, lz, "lz4 decompression failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.code));
    ArchiveBuilder b;
    b.File("f").Data(c.code, c.payload).End();
    AtData at(b);
    StringWriter out;
    auto r = at.reader->ReadBloc(&out);
    EXPECT_EQ(r.err.Message(), c.err);
    EXPECT_TRUE(out.data == content);
  }
}

// An output that refuses a write gives its own error for every code, not a
// decompression text: the user is sent after the full disk, not the archive.
TEST(ReadBloc, RefusedWriteKeepsItsOwnError) {
  std::string big = Mixed(3 << 20, 7);
  struct {
    const char* name;
    int8_t code;
    std::string payload;
    size_t room;  // bytes taken before the refusal
  } cases[] = {
      {"gzip", GzipCompression, vx::testing::GzipMember(big), 0},
      {"gzip, after its first piece", GzipCompression, vx::testing::GzipMember(big), 1 << 20},
      {"lz4 frame", Lz4Compression, vx::testing::Lz4Frame(big), 0},
      {"lz4 frame, after its first block", Lz4Compression, vx::testing::Lz4Frame(big), 64 << 10},
      {"lz4 legacy", Lz4Compression, vx::testing::Lz4LegacyFrame(big), 0},
      {"stored", NoCompression, big, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveBuilder b;
    b.File("f").Data(c.code, c.payload).End();
    AtData at(b);
    FullDiskWriter out(c.room);
    auto r = at.reader->ReadBloc(&out);
    EXPECT_EQ(r.err.Message(), "write out/big.bin: no space left on device");
    EXPECT_EQ(out.data.size(), c.room);
  }
}

// From a file that holds the whole payload, it is taken in pieces as the
// decoder goes, so memory does not follow the payload's size; the content
// and the next block are the same as from a pipe.
TEST(ReadBloc, PayloadsInAFileAreTakenInPieces) {
  std::string a = Mixed(2 << 20, 11), b = Mixed(3 << 20, 12), c(1 << 20, 'c');
  std::string all = a + b + c;
  using vx::testing::GzipMember;
  struct {
    const char* name;
    int8_t code;
    std::string payload;
    size_t largestRead;
  } cases[] = {
      {"gzip members", GzipCompression, GzipMember(a) + GzipMember(b) + GzipMember(c), 1 << 20},
      {"lz4 frames", Lz4Compression,
       vx::testing::Lz4FrameWith(a, {.blockSizeId = 7, .contentChecksum = true}) + vx::testing::Lz4Frame(b + c),
       (4 << 20) + 8},
      {"lz4 legacy", Lz4Compression, vx::testing::Lz4LegacyFrame(all, 1 << 20), 1 << 20},
      {"stored", NoCompression, all, 1 << 20},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ArchiveBuilder arch;
    arch.File("f").Data(k.code, k.payload).File("g").End();
    vx::testing::FileLikeSource src(arch.Bytes());
    auto reader = NewVArchiveReader(src);
    ASSERT_FALSE(reader->Next().err);
    StringWriter out;
    auto r = reader->ReadBloc(&out);
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.value, static_cast<int64_t>(all.size()));
    EXPECT_TRUE(out.data == all);
    EXPECT_LE(src.largest, k.largestRead);
    auto g = reader->Next();
    ASSERT_FALSE(g.err) << g.err.Message();
    EXPECT_EQ(g.value.Path, "g");
  }
}

// A read that fails inside a payload taken in pieces gives the read's own
// error for every code, after what was decoded before it.
TEST(ReadBloc, FailedReadInsideAPayloadKeepsItsOwnError) {
  std::string content = Mixed(6 << 20, 13);
  struct {
    const char* name;
    int8_t code;
    std::string payload;
  } cases[] = {
      {"gzip", GzipCompression, vx::testing::GzipMember(content)},
      {"lz4", Lz4Compression, vx::testing::Lz4FrameWith(content, {.blockSizeId = 5})},
      {"stored", NoCompression, content},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ArchiveBuilder arch;
    arch.File("f").Data(k.code, k.payload).End();
    // Past the first piece of 1 MiB, so that some content is out already.
    size_t payloadStart = arch.Size() - 1 - k.payload.size();
    vx::testing::FileLikeSource src(arch.Bytes(), payloadStart + (3 << 19));
    auto reader = NewVArchiveReader(src);
    ASSERT_FALSE(reader->Next().err);
    StringWriter out;
    auto r = reader->ReadBloc(&out);
    EXPECT_EQ(r.err.Message(), "read a.var: input/output error");
    EXPECT_GT(out.data.size(), 0u);
    EXPECT_TRUE(content.starts_with(out.data));
  }
}

}  // namespace
}  // namespace vx::varchive
