/*
 * Feeds well-formed and deliberately damaged gzip payloads to DecodeGzip and checks the output
 * bytes, the reported count and the error text together. Payloads come from builder helpers and
 * are then spoiled at a computed offset, so the place of the fault is known. The expectations
 * follow one rule: a fault in the header leaves the output empty, while a fault in or after the
 * trailer shows only once the content is out. The later tests vary the surroundings instead: the
 * size of the writes, memory lent by the output, refusals, and what the same thread decoded
 * before.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>

#include "support/archive_builder.h"
#include "decode/decode.h"
#include "decode/decode_fixtures.h"

namespace vx::varchive {
namespace {

using vx::testing::Decoded;
using vx::testing::DecodeAll;
using vx::testing::GzipHeader;
using vx::testing::GzipMember;
using vx::testing::GzipMemberWith;
using vx::testing::HeaderCrc;
using vx::testing::Mixed;

// Works on its own copy, so the shared fixture stays whole for the next case. XOR with a nonzero
// mask is certain to change the byte, whatever it held. `at` must lie inside the string, since
// operator[] does not check it.
std::string flip(std::string s, size_t at, char mask = 0x01) {
  s[at] ^= mask;
  return s;
}

// ORs where flip toggles, so the bits end up set even if one of them was set before. A deflate
// block opens with a final bit and two type bits, so 0x06 at offset 10, the first byte after a
// plain header, selects the invalid type 3.
std::string setBits(std::string s, size_t at, char bits) {
  s[at] |= bits;
  return s;
}

// The contents differ in seed and length, so members that are swapped, repeated or dropped cannot
// compare equal to kA + kB.
const std::string kA = Mixed(5000, 1);
const std::string kB = Mixed(7000, 2);
// Must stay below kA: constants at namespace scope in one file are initialized in the order they
// are written.
const std::string kMemberA = GzipMember(kA);

TEST(Gzip, Payloads) {
  // The extra field contains a zero byte, hence the explicit length of 5. It has to be skipped by
  // its stored length, whereas the name and comment end at their zero byte.
  GzipHeader all{
      .extra = std::string("ab\0cd", 5), .name = "a.txt", .comment = "made by a test", .hcrc = HeaderCrc::Whole};
  GzipHeader tenOnly = all;
  tenOnly.hcrc = HeaderCrc::FirstTenBytes;
  // Offsets the cases rely on: fixed header 0-9, extra length 10-11, extra 12-16, name with its
  // zero 17-22, comment with its zero 23-37, header crc 38-39, deflate data from 40. So the sum 10
  // + 2 + 5 + 6 + 15 hits the crc, 13 a byte of the extra field, and a cut at 20 leaves three
  // letters of the name.
  std::string withAll = GzipMemberWith(kA, all);
  // The last eight bytes are the CRC-32 and then the content length, four bytes each, so trailer +
  // 4 is the lowest byte of the length.
  size_t trailer = kMemberA.size() - 8;
  vx::testing::ExpectDecodeCases(DecodeGzip, {
      {"one member", kMemberA, kA, true},
      {"two members", kMemberA + GzipMember(kB), kA + kB, true},
      {"empty member then one", GzipMember("") + kMemberA, kA, true},
      {"stored deflate blocks", GzipMemberWith(kB, {}, 0), kB, true},
      {"extra, name, comment and header crc", withAll, kA, true},
      {"extra alone", GzipMemberWith(kA, {.extra = "xy"}), kA, true},
      {"header crc over the whole header, not the first ten bytes", GzipMemberWith(kA, tenOnly), "", false},
      {"header crc wrong", flip(withAll, 10 + 2 + 5 + 6 + 15), "", false},
      {"header field changed under its crc", flip(withAll, 13), "", false},
      {"reserved flag 0x20", GzipMemberWith(kA, {.moreFlags = 0x20}), "", false},
      {"reserved flag 0x80", GzipMemberWith(kA, {.moreFlags = 0x80}), "", false},
      {"wrong id", flip(kMemberA, 1), "", false},
      {"method 7", flip(kMemberA, 2, 0x0f), "", false},
      {"header cut inside the name", withAll.substr(0, 20), "", false},
      {"header only", withAll.substr(0, 10 + 2 + 5 + 6 + 15 + 2), "", false},
      {"one zero byte after the member", kMemberA + std::string(1, '\0'), kA, false},
      {"id bytes alone after the member", kMemberA + "\x1f\x8b", kA, false},
      {"text after the member", kMemberA + "garbage!!!!", kA, false},
      {"crc-32 wrong", flip(kMemberA, trailer), kA, false},
      {"length wrong", flip(kMemberA, trailer + 4), kA, false},
      {"second member's crc wrong", kMemberA + flip(GzipMember(kB), GzipMember(kB).size() - 5), kA + kB, false},
      {"cut inside the trailer", kMemberA.substr(0, kMemberA.size() - 3), kA, false},
      {"cut before the trailer", kMemberA.substr(0, trailer), kA, false},
      {"second member cut before its trailer", kMemberA + GzipMember(kB).substr(0, GzipMember(kB).size() - 8), kA + kB,
       false},
      {"deflate block type 3", setBits(kMemberA, 10, 0x06), "", false},
  }, "gzip decompression failed");
}

TEST(Gzip, LargeOutputGoesOutInBoundedPiecesInOrder) {
  std::string a = Mixed((5 << 20) / 2, 4);
  // A run this regular shrinks to very little input, so a small stretch of payload has to yield
  // several full pieces of output.
  std::string b(3 << 20, 'z');
  std::string payload = GzipMember(a) + GzipMember(b);
  vx::testing::RecordingWriter out;
  int64_t written = 0;
  ASSERT_FALSE(DecodeGzip(payload, out, written));
  EXPECT_EQ(written, static_cast<int64_t>(a.size() + b.size()));
  EXPECT_TRUE(out.data == a + b);
  // 5.5 MiB in pieces of at most 1 MiB needs six writes or more; the exact number is left open.
  EXPECT_GE(out.sizes.size(), 6u);
  for (size_t n : out.sizes) EXPECT_LE(n, size_t{1} << 20);

  // A wrong CRC on a member that spans several pieces: every piece is out first.
  vx::testing::RecordingWriter bad;
  written = 0;
  std::string member = GzipMember(a);
  EXPECT_EQ(DecodeGzip(flip(member, member.size() - 8), bad, written).Message(), "gzip decompression failed");
  EXPECT_TRUE(bad.data == a);
}


// An output that offers its memory: decoded in place while it has room,
// then through Write, which takes what still fits and refuses the rest.
TEST(Gzip, DecodesIntoTheOutputsOwnMemory) {
  class Fixed : public Writer {
   public:
    // The capacity is fixed here, so the spans handed out by Space stay valid for the life of the
    // object.
    explicit Fixed(size_t cap) : buf_(cap, '\0') {}
    Error Write(std::string_view bytes) override {
      // used_ never passes the buffer's size as long as Commit gets no more than Space offered, so
      // this subtraction cannot wrap. A write that does not fit is refused whole and leaves used_
      // alone.
      if (bytes.size() > buf_.size() - used_) return Error::New("full");
      bytes.copy(buf_.data() + used_, bytes.size());
      used_ += bytes.size();
      return {};
    }
    std::span<char> Space() override { return {buf_.data() + used_, buf_.size() - used_}; }
    void Commit(size_t n) override { used_ += n; }
    std::string Data() const { return buf_.substr(0, used_); }

   private:
    std::string buf_;
    size_t used_ = 0;
  };
  std::string a = Mixed(3 << 20, 5);
  // The split at 1000 makes the second member start in the middle of the lent memory, right behind
  // the first.
  std::string payload = GzipMember(a.substr(0, 1000)) + GzipMember(a.substr(1000));
  std::string bad = flip(payload, payload.size() - 8);
  struct Case {
    size_t cap;
    std::string payload;
    std::string out;
    // The exact fit leaves no room when the trailer is still to be checked: the good payload must
    // succeed there, and the bad one must report the data fault and not "full". A capacity of 600
    // runs out inside the first member, and one byte short runs out at the very end of the second.
    std::string err;
  } cases[] = {
      {a.size(), payload, a, ""},
      {a.size() + 1, payload, a, ""},
      {a.size() - 1, payload, a.substr(0, a.size() - 1), "full"},
      {600, payload, a.substr(0, 600), "full"},
      {a.size(), bad, a, "gzip decompression failed"},
  };
  for (const Case& c : cases) {
    Fixed out(c.cap);
    int64_t written = 0;
    Error err = DecodeGzip(c.payload, out, written);
    EXPECT_EQ(err.Message(), c.err) << c.cap;
    EXPECT_TRUE(out.Data() == c.out) << c.cap << ": " << out.Data().size();
    // Holds for refused and damaged payloads too: the count covers just the bytes the output
    // accepted.
    EXPECT_EQ(written, static_cast<int64_t>(out.Data().size())) << c.cap;
  }
}

// A gzip member of `content` whose deflate data was made against a preset
// dictionary: its first back-references reach before the member's start.
std::string MemberAgainstDictionary(std::string_view content, std::string_view dict) {
  z_stream zs{};
  // Negative window bits ask zlib for raw deflate, without a header or trailer of its own; the
  // gzip ones are added by hand below.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size()));
  std::string raw(deflateBound(&zs, content.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(raw.data());
  zs.avail_out = static_cast<uInt>(raw.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  raw.resize(zs.total_out);
  deflateEnd(&zs);
  // The checksum and length are right for the content, so the only thing wrong with the member is
  // how far back it reaches.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
  return std::string{'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3} + raw + vx::testing::Le32(static_cast<uint32_t>(crc)) +
         vx::testing::Le32(static_cast<uint32_t>(content.size()));
}

// The inflate state is kept from block to block on each thread. A member
// that reaches back before its own start decodes the same whatever came
// before it on that thread, and never shows what an earlier member decoded,
// be it whole, cut, or refused by a full output.
TEST(Gzip, NothingOfAnEarlierMemberReachesTheNext) {
  // After "abc" the first Q can be matched only in the dictionary, at least 4 bytes back when just
  // 3 have been decoded.
  const std::string member = MemberAgainstDictionary("abc" + std::string(500, 'Q'), std::string(100, 'Q'));
  // 40000 bytes are more than deflate's 32 KiB window, so the history left behind is filled with
  // Z, a letter the member itself does not contain.
  const std::string zeros = GzipMember(std::string(40000, 'Z'));
  const std::string noise = GzipMember(vx::testing::Noise(100000));
  struct Earlier {
    const char* name;
    std::string payload;
    size_t room;  // what the output takes before it refuses
  } earlier[] = {
      {"a whole member", zeros, SIZE_MAX},
      {"a member cut half-way", noise.substr(0, noise.size() / 2), SIZE_MAX},
      {"a member refused by a full output", noise, 1000},
  };
  for (size_t piece : vx::testing::kPieceSizes) {
    // A thread of its own starts from a fresh state.
    Decoded alone;
    // Joined at once, so `alone` is complete before it is read and the captured references stay
    // valid.
    std::thread([&] { alone = DecodeAll(DecodeGzip, member, piece); }).join();
    EXPECT_EQ(alone.err.Message(), "gzip decompression failed") << piece;
    for (const Earlier& e : earlier) {
      SCOPED_TRACE(std::string(e.name) + ", pieces of " + std::to_string(piece));
      Decoded after;
      // Both decodes have to run on this one thread; on separate threads the second would not meet
      // the state the first left. The first result is ignored because two of the earlier payloads
      // are meant to fail.
      std::thread([&] {
        vx::testing::FullDiskWriter out(e.room);
        int64_t written = 0;
        (void)vx::testing::DecodeIn(DecodeGzip, e.payload, 0, out, written);
        after = DecodeAll(DecodeGzip, member, piece);
      }).join();
      EXPECT_EQ(after.err.Message(), alone.err.Message());
      EXPECT_TRUE(after.out == alone.out);
      EXPECT_EQ(after.out.find('Z'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vx::varchive
