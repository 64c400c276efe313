// The Windows descriptor source: reads at its own offset through the
// handle, sees a file grow, and reads a pipe to its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <fstream>
#include <string>

#include "base/io.h"
#include "support/tempdir.h"
#include "format/source.h"

namespace vx::varchive {
namespace {

using FdSourceTest = vx::testing::TempDirTest;

TEST_F(FdSourceTest, RegularFileSkipsReadsAtOffsetsAndSeesTheFileGrow) {
  // Newlines show a read through the C library's text mode.
  vx::testing::WriteFile(P("a.var"), "0123\n\r\n789");
  int fd = OpenForReading(P("a.var"));
  ASSERT_GE(fd, 0);
  FdSource src(fd, "a.var");
  EXPECT_EQ(src.Holds(10), true);
  EXPECT_EQ(src.Holds(11), false);
  ASSERT_TRUE(src.SkipAhead(4));
  char buf[16];
  auto r = src.Read(buf, sizeof buf);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(std::string(buf, r.value), "\n\r\n789");

  // A copy reads from its own offset, leaving the first where it was.
  auto copy = src.At(2);
  ASSERT_NE(copy, nullptr);
  r = copy->Read(buf, 3);
  EXPECT_EQ(std::string(buf, r.value), "23\n");

  {
    std::ofstream grow(P("a.var"), std::ios::binary | std::ios::app);
    grow << "abc";
  }
  EXPECT_EQ(src.Holds(3), true);
  r = src.Read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, r.value), "abc");
  r = src.Read(buf, sizeof buf);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value, 0u);
  _close(fd);
}

TEST_F(FdSourceTest, PipeIsReadToItsEnd) {
  int p[2];
  ASSERT_EQ(_pipe(p, 4096, _O_BINARY), 0);
  ASSERT_EQ(_write(p[1], "x\ny", 3), 3);
  _close(p[1]);
  FdSource pipe(p[0], "pipe");
  EXPECT_EQ(pipe.Holds(1), std::nullopt);
  EXPECT_FALSE(pipe.SkipAhead(1));
  EXPECT_EQ(pipe.At(0), nullptr);
  char buf[8];
  auto r = pipe.Read(buf, sizeof buf);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(std::string(buf, r.value), "x\ny");
  r = pipe.Read(buf, sizeof buf);  // the writer is gone: the end, not an error
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value, 0u);
  _close(p[0]);
}

TEST_F(FdSourceTest, OpeningAMissingArchiveSaysWhy) {
  EXPECT_LT(OpenForReading(P("missing.var")), 0);
  EXPECT_EQ(SysReason(errno), "no such file or directory");
}

}  // namespace
}  // namespace vx::varchive
