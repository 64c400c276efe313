#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/tempdir.h"
#include "varchive/source.h"

namespace vx::varchive {
namespace {

using FdSourceTest = vx::testing::TempDirTest;

// A regular file is read at the source's own offset, skipped without
// reading, and its size is asked again when the size seen before falls
// short: a file that grew is read on, not taken as cut.
TEST_F(FdSourceTest, RegularFileSkipsAndSeesTheFileGrow) {
  vx::testing::WriteFile(P("a.var"), "0123456789");
  int fd = ::open(P("a.var").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FdSource src(fd, "a.var");
  EXPECT_EQ(src.Holds(10), true);
  EXPECT_EQ(src.Holds(11), false);
  ASSERT_TRUE(src.SkipAhead(4));
  char buf[16];
  auto r = src.Read(buf, sizeof buf);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(std::string(buf, r.value), "456789");

  int w = ::open(P("a.var").c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(::write(w, "abc", 3), 3);
  ::close(w);
  EXPECT_EQ(src.Holds(3), true);
  r = src.Read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, r.value), "abc");
  EXPECT_EQ(src.Read(buf, sizeof buf).value, 0u);
  ::close(fd);

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  FdSource pipe(p[0], "pipe");
  EXPECT_EQ(pipe.Holds(1), std::nullopt);
  EXPECT_FALSE(pipe.SkipAhead(1));
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
}  // namespace vx::varchive
