/*
 * Runs List over archives built in memory and compares the whole output text, one line for each
 * entry and then the totals, along with the error it returns. Most cases go through one helper;
 * the failing output has its own writer.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/archive_builder.h"
#include "support/sources.h"
#include "format/reader.h"
#include "list/list.h"

namespace vx::varchive {
namespace {

using vx::testing::ArchiveBuilder;

struct Listed {
  std::string out;
  Error err;
};

// Returns the output even when List fails, so a test can check what was written before the error.
Listed listOf(const std::string& bytes) {
  vx::testing::TrickleSource src(bytes);
  auto reader = NewVArchiveReader(src);
  StringWriter out;
  Error err = List(*reader, out);
  return {out.data, err};
}

TEST(List, WorkedExample) {
  auto l = listOf(vx::testing::WorkedExample());
  EXPECT_FALSE(l.err);
  EXPECT_EQ(l.out,
            "[DIR]\t d\n[FILE]\t d/a.txt\nTOTAL :\n1\tFILES\n1\tDIRECTORIES\n0\tLINKS\n");
}

// The hard link and the fifo are listed as files, which with the odd name makes 3. The two data
// blocks don't hold what their codes promise, but listing never unpacks them.
TEST(List, EveryKindIsCountedAndPathsAreWrittenAsStored) {
  std::string odd("sp ace\ttab \xe4\xb8\xad \xff", 16);
  ArchiveBuilder b;
  b.Symlink("l", "/etc/passwd")
      .Header({.kind = 1, .path = "hard"})
      .Header({.kind = 6, .path = "fifo"})
      .Dir("d")
      .File(odd)
      .Data(0, "garbage that is not gzip")
      .Data(1, "nor lz4")
      .End();
  auto l = listOf(b.Bytes());
  EXPECT_FALSE(l.err);
  EXPECT_EQ(l.out, "[LINK]\t l\n[FILE]\t hard\n[FILE]\t fifo\n[DIR]\t d\n[FILE]\t " + odd +
                       "\nTOTAL :\n3\tFILES\n1\tDIRECTORIES\n1\tLINKS\n");
}

TEST(List, StopsAtTheFirstErrorWithoutTotals) {
  ArchiveBuilder b;
  // The hand-made block has a valid type and length, so its code 2 is the one thing wrong.
  b.Dir("d").File("f").U8(1).U8(2).U32(0).End();
  auto l = listOf(b.Bytes());
  EXPECT_EQ(l.err.Message(), "unknown compression algorithm, malformed archive");
  EXPECT_EQ(l.out, "[DIR]\t d\n[FILE]\t f\n");
}

TEST(List, DuplicatesAreListedTwice) {
  ArchiveBuilder b;
  // No end marker is written: an archive that stops after a whole block still gets its totals.
  b.File("a").File("a");
  auto l = listOf(b.Bytes());
  EXPECT_EQ(l.out, "[FILE]\t a\n[FILE]\t a\nTOTAL :\n2\tFILES\n0\tDIRECTORIES\n0\tLINKS\n");
}

TEST(List, AFailingOutputStopsTheListing) {
  struct Full : Writer {
    Error Write(std::string_view) override { return Error::New("write /dev/stdout: no space left on device"); }
  } out;
  // The archive is sound, so the error can come only from the writer and must be returned
  // unchanged.
  vx::testing::TrickleSource src(vx::testing::WorkedExample());
  auto reader = NewVArchiveReader(src);
  EXPECT_EQ(List(*reader, out).Message(), "write /dev/stdout: no space left on device");
}

}  // namespace
}  // namespace vx::varchive
