/*
 * Runs BufferedReader over sources held in memory and checks what callers can tell from its
 * results: a clean end, an end in the middle of a read, or a failure of the source itself.
 * Counters in the source show when the reader goes back to it, and skipping is tried both by
 * reading through and on a source that can seek.
 */
#include "format/source.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sources.h"

namespace vx::varchive {
namespace {

using vx::testing::TrickleSource;

class FailingSource : public Source {
 public:
  Result<size_t> Read(char*, size_t) override { return {0, Error::New("read x: input/output error")}; }
};

TEST(BufferedReader, ExactReadsTellNoneFromSomeFromAll) {
  std::string data = "abcdef";
  TrickleSource src(data, 2);
  BufferedReader r(src);
  char buf[8];
  EXPECT_FALSE(r.ReadFull(buf, 4));
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // Only "ef" is left, so the read falls short. Those two bytes are used up all the same, which is
  // why the next read meets a clean end.
  EXPECT_TRUE(r.ReadFull(buf, 4).Is(UnexpectedEnd()));
  EXPECT_TRUE(r.ReadFull(buf, 1).Is(EndOfStream()));
  EXPECT_TRUE(r.ReadByte().err.Is(EndOfStream()));
}

TEST(BufferedReader, OtherFailuresPassUnchanged) {
  FailingSource src;
  BufferedReader r(src);
  char buf[4];
  EXPECT_EQ(r.ReadFull(buf, 4).Message(), "read x: input/output error");
  EXPECT_EQ(r.ReadByte().err.Message(), "read x: input/output error");
}

TEST(BufferedReader, SmallReadsShareOneBufferAndLargeReadsBypassIt) {
  std::string data(3 * 4096, 'x');
  TrickleSource src(data, data.size());
  BufferedReader r(src);
  char small[16];
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(r.ReadFull(small, 16));
  EXPECT_EQ(src.reads, 1);
  EXPECT_EQ(src.largest, 4096u);
  // The small reads took 1600 of the 4096 buffered bytes. This one gets the other 2496 from the
  // buffer and 5696 straight from the source.
  std::string big(8192, '\0');
  ASSERT_FALSE(r.ReadFull(big.data(), big.size()));
  // The rest of the buffer first, then one direct read for the remainder.
  EXPECT_EQ(src.reads, 2);
  EXPECT_GT(src.largest, 4096u);
}

TEST(BufferedReader, DiscardReportsWhereTheSourceEnded) {
  TrickleSource src(std::string(10000, 'y'), 777);
  BufferedReader r(src);
  auto ok = r.Discard(9000);
  EXPECT_FALSE(ok.err);
  EXPECT_EQ(ok.value, 9000u);
  // 1000 bytes are left. Unlike ReadFull, a Discard that falls short gives EndOfStream, and its
  // count tells how far it came.
  auto cut = r.Discard(5000);
  EXPECT_TRUE(cut.err.Is(EndOfStream()));
  EXPECT_EQ(cut.value, 1000u);
}

TEST(BufferedReader, DiscardSeeksOverWhatASizedSourceHolds) {
  std::string data(100000, 'a');
  data += "tail";
  BytesSource src(data);
  BufferedReader r(src);
  char c[4];
  ASSERT_FALSE(r.ReadFull(c, 1));
  // One byte is read and 99999 are skipped, which lands on offset 100000. Bytes already in the
  // buffer must count towards the skip, or "tail" would be missed.
  auto skipped = r.Discard(data.size() - 5);
  EXPECT_FALSE(skipped.err);
  EXPECT_EQ(skipped.value, data.size() - 5);
  ASSERT_FALSE(r.ReadFull(c, 4));
  EXPECT_EQ(std::string(c, 4), "tail");
  EXPECT_TRUE(r.Discard(1).err.Is(EndOfStream()));
}

}  // namespace
}  // namespace vx::varchive
