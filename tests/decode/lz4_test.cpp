/*
 * Checks DecodeLz4 on the frame format, the legacy format and skippable frames, alone and joined
 * in one payload. Cases are built by helpers or put together from raw size words, then cut or
 * altered at a known offset and run through the shared table runner. Blocks are the unit of the
 * expectations: those decoded before a fault stay in the output, and a block that fails adds
 * nothing. The last test looks at the writes themselves and wants one for each block.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/archive_builder.h"
#include "decode/decode.h"
#include "decode/decode_fixtures.h"

namespace vx::varchive {
namespace {

using vx::testing::kLz4LegacyMagic;
using vx::testing::Le32;
using vx::testing::Lz4Frame;
using vx::testing::Lz4FrameWith;
using vx::testing::Lz4LegacyBlock;
using vx::testing::Lz4LegacyFrame;
using vx::testing::Lz4Prefs;
using vx::testing::Lz4Skippable;
using vx::testing::Mixed;

// Changes the lowest bit of one byte in a copy, so the fixture stays usable; `at` must be within
// the string.
std::string flip(std::string s, size_t at) {
  s[at] ^= 0x01;
  return s;
}

// n must not exceed the size: the unsigned subtraction would wrap, and substr would then return
// the whole string.
std::string dropLast(const std::string& s, size_t n) { return s.substr(0, s.size() - n); }

// Offset just past block k (from 0) of a frame with a 7-byte header.
size_t blockEnd(const std::string& frame, int k, bool checksums) {
  size_t at = 7;
  for (int i = 0; i <= k; ++i) {
    // Reads byte j of the little-endian size word. The cast to uint8_t comes first because a
    // negative char would otherwise spread its sign over the higher bits.
    auto b = [&](size_t j) { return uint32_t{static_cast<uint8_t>(frame[at + j])} << (8 * j); };
    // The top bit of the size word marks a stored block and is not part of the length. Bytes 05 00
    // 00 80 mean 5 stored bytes, so with checksums the first block ends at 7 + 4 + 5 + 4 = 20.
    at += 4 + ((b(0) | b(1) | b(2) | b(3)) & 0x7fffffff) + (checksums ? 4 : 0);
  }
  return at;
}

void expectCases(const std::vector<vx::testing::DecodeCase>& cases) {
  vx::testing::ExpectDecodeCases(DecodeLz4, cases, "lz4 decompression failed");
}

// The sizes are 65536, 65536 and 22528, so a fault in the second block must leave exactly the
// first 65536 bytes.
const std::string kA = Mixed(150 << 10, 1);  // three 64 KiB blocks
const std::string kB = Mixed(20000, 2);

TEST(Lz4, FrameFormat) {
  // One 64 KiB block of A, no checksums: frame header 7, block header 4.
  const std::string oneBlock = Lz4FrameWith(kA.substr(0, 65536), {});
  // blockEnd(blockSums, 1, true) - 1 is then the last byte of the second block's own checksum.
  const std::string blockSums = Lz4FrameWith(kA, {.blockChecksum = true});
  const std::string contentSum = Lz4FrameWith(kA, {.contentChecksum = true});
  // Four bytes of magic, two of descriptor and one of header checksum. Reused below in front of
  // hand-made blocks, it stays valid because its checksum covers the descriptor alone.
  std::string headerOnly = Lz4FrameWith("", {}).substr(0, 7);
  // A 64 KiB frame holding one stored block of exactly the maximum, and one over it.
  std::string atMax = headerOnly + Le32(0x80000000u | 65536) + kA.substr(0, 65536) + Le32(0);
  // All 65537 announced bytes are present, so the refusal comes from the limit and not from a cut
  // payload.
  std::string overMax = headerOnly + Le32(0x80000000u | 65537) + kA.substr(0, 65537) + Le32(0);
  std::string noise = Mixed(300000, 9);
  for (char& c : noise) c = static_cast<char>(c * 131 + 7);  // make sure blocks stay stored
  // Stored blocks of uneven sizes under the content checksum liblz4 computed
  // for the whole content: the checksum carries over every block boundary.
  const std::string uneven = kB.substr(0, 166);
  const std::string unevenSum = Lz4FrameWith(uneven, {.contentChecksum = true});
  // The header announces a content checksum, and the last four bytes supply the one made for the
  // unchanged content, whatever `content` is passed. xxHash-32 takes 16 bytes at a time, so these
  // sizes leave 5, 6, 9, 1, 2 and 6 bytes over after each block, to be carried into the next.
  auto unevenFrame = [&](const std::string& content) {
    std::string f = unevenSum.substr(0, 7);
    size_t at = 0;
    for (size_t n : {5, 17, 3, 40, 1, 100}) {
      f += Le32(0x80000000u | static_cast<uint32_t>(n)) + content.substr(at, n);
      at += n;
    }
    return f + Le32(0) + unevenSum.substr(unevenSum.size() - 4);
  };
  // Byte 60 lies in the fourth block, which covers 25 to 64. With no block checksums the change is
  // noticed only at the end, when all 166 bytes are out.
  std::string unevenChanged = flip(uneven, 60);

  // The end mark is a size word of 0. Dropping it is accepted only where the payload stops there
  // and no content checksum was announced; if another frame follows, its magic is read as a block
  // size far above the limit. Skippable frames give no output, and after a complete frame even one
  // stray byte is a failure.
  expectCases({
      {"default frame", Lz4Frame(kA), kA, true},
      {"block size 256 KiB", Lz4FrameWith(kA, {.blockSizeId = 5}), kA, true},
      {"block size 1 MiB", Lz4FrameWith(kA, {.blockSizeId = 6}), kA, true},
      {"block size 4 MiB", Lz4FrameWith(kA, {.blockSizeId = 7}), kA, true},
      {"linked blocks", Lz4FrameWith(kA, {.linked = true}), kA, true},
      {"every checksum and the content size",
       Lz4FrameWith(kA, {.linked = true, .blockChecksum = true, .contentChecksum = true, .contentSize = true}), kA,
       true},
      {"content size declared wrong is not compared", Lz4FrameWith(kA, {.declaredSize = 12345}), kA, true},
      {"stored blocks", Lz4FrameWith(noise, {.blockChecksum = true}), noise, true},
      {"empty content", Lz4FrameWith("", {.contentChecksum = true}), "", true},
      {"two frames", Lz4Frame(kA) + Lz4FrameWith(kB, {.contentChecksum = true}), kA + kB, true},
      {"skippable frame then a frame", Lz4Skippable("not content") + Lz4Frame(kB), kB, true},
      {"frame, empty skippable frame, frame", Lz4Frame(kA) + Lz4Skippable("", 15) + Lz4Frame(kB), kA + kB, true},
      {"a skippable frame alone", Lz4Skippable("xyz", 3), "", true},
      {"block of exactly the maximum size", atMax, kA.substr(0, 65536), true},
      {"block over the maximum size", overMax, "", false},
      {"content checksum wrong", flip(contentSum, contentSum.size() - 1), kA, false},
      {"block checksum of the second block wrong", flip(blockSums, blockEnd(blockSums, 1, true) - 1),
       kA.substr(0, 65536), false},
      {"header checksum wrong", flip(oneBlock, 6), "", false},
      {"header field changed under its checksum", flip(oneBlock, 5), "", false},
      {"end mark missing, no content checksum", dropLast(Lz4Frame(kA), 4), kA, true},
      {"end mark missing, then another frame is read as a block", dropLast(Lz4Frame(kA), 4) + Lz4Frame(kB), kA, false},
      {"end mark missing, content checksum announced", dropLast(contentSum, 8), kA, false},
      {"content checksum cut", dropLast(contentSum, 2), kA, false},
      {"content checksum over uneven blocks", unevenFrame(uneven), uneven, true},
      {"content checksum over uneven blocks, a byte changed", unevenFrame(unevenChanged), unevenChanged, false},
      {"header alone", headerOnly, "", true},
      {"header cut", headerOnly.substr(0, 6), "", false},
      {"block cut", dropLast(oneBlock, 5), "", false},
      {"two bytes of a block size", dropLast(oneBlock, 4) + "\x01\x02", kA.substr(0, 65536), false},
      {"one byte after a frame", Lz4Frame(kB) + "\x04", kB, false},
      {"three bytes after a frame", Lz4Frame(kB) + "\x04\x22\x4d", kB, false},
      {"text after a frame", Lz4Frame(kB) + "trailing", kB, false},
      {"skippable frame longer than the payload", Lz4Skippable("abcdef").substr(0, 10), "", false},
      {"unknown magic", flip(Lz4Frame(kB), 0), "", false},
  });
}

TEST(Lz4, LegacyFormat) {
  std::string a = kA.substr(0, 1000), b = kB.substr(0, 3000);
  std::string legacy = Le32(kLz4LegacyMagic);
  std::string eightMiB = Mixed(8 << 20, 5);
  // A single repeated byte compresses to far less than 8 MiB, so only the decoded size breaks the
  // limit here; overStored breaks it with the stored size.
  std::string tooBig(std::string((8 << 20) + 1, 'q'));
  std::string overStored = legacy + Le32((8 << 20) + 1) + std::string((8 << 20) + 1, 'x');

  // A size word equal to the bytes decoded so far closes a legacy frame: 1000 after block a, or 0
  // before any block. A legacy magic in that place is passed over, which is why two legacy frames
  // can simply be joined, but the magic of the newer format is taken for an impossible size. In
  // the corrupt blocks, the bytes of 255 keep extending a literal length until the block runs out.
  expectCases({
      {"blocks", Lz4LegacyFrame(kA, 40000), kA, true},
      {"magic alone", legacy, "", true},
      {"block of 8 MiB decoded", Lz4LegacyFrame(eightMiB), eightMiB, true},
      {"block decoding past 8 MiB", legacy + Lz4LegacyBlock(tooBig), "", false},
      {"block stored past 8 MiB", overStored, "", false},
      {"a legacy magic between blocks is passed over",
       legacy + Lz4LegacyBlock(a) + Le32(kLz4LegacyMagic) + Lz4LegacyBlock(b), a + b, true},
      {"a size equal to the bytes decoded ends the frame",
       legacy + Lz4LegacyBlock(a) + Le32(static_cast<uint32_t>(a.size())) + Lz4Frame(b), a + b, true},
      {"a size of 0 before any block ends the frame", legacy + Le32(0) + Lz4LegacyFrame(b), b, true},
      {"two legacy frames", Lz4LegacyFrame(a) + Lz4LegacyFrame(b), a + b, true},
      {"after the closing size only a frame may follow",
       legacy + Lz4LegacyBlock(a) + Le32(static_cast<uint32_t>(a.size())) + "junk", a, false},
      {"a frame magic where a size is expected", Lz4LegacyFrame(a) + Lz4Frame(b), a, false},
      {"one byte where a size is expected", Lz4LegacyFrame(a) + "\x10", a, false},
      {"three bytes where a size is expected", Lz4LegacyFrame(a) + "\x10\x00\x00", a, false},
      {"block cut", dropLast(Lz4LegacyFrame(a), 1), "", false},
      {"corrupt block", legacy + Le32(4) + "\xf0\xff\xff\xff", "", false},
      {"second block corrupt", Lz4LegacyFrame(a) + Le32(3) + "\xff\xff\xff", a, false},
  });
}

TEST(Lz4, DecodedBlocksAreWrittenOneAtATime) {
  std::string big = Mixed(9 << 20, 6);
  struct {
    const char* name;
    std::string payload;
    size_t block;
  } cases[] = {
      {"64 KiB blocks", Lz4FrameWith(big, {.linked = true, .contentChecksum = true}), 64 << 10},
      {"4 MiB blocks", Lz4FrameWith(big, {.blockSizeId = 7}), 4 << 20},
      {"legacy", Lz4LegacyFrame(big), 8 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::RecordingWriter out;
    int64_t written = 0;
    ASSERT_FALSE(DecodeLz4(c.payload, out, written));
    EXPECT_EQ(written, static_cast<int64_t>(big.size()));
    EXPECT_TRUE(out.data == big);
    // Rounds up for the shorter last block: 9 MiB gives 144 writes of 64 KiB, 3 of up to 4 MiB, or
    // 2 of up to 8 MiB. An exact count also rules out blocks split over several writes.
    EXPECT_EQ(out.sizes.size(), (big.size() + c.block - 1) / c.block);
    for (size_t n : out.sizes) EXPECT_LE(n, c.block);
  }
}

}  // namespace
}  // namespace vx::varchive
