#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/tempdir.h"
#include "format/source.h"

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

// A copy from an offset into a file, inside the kernel: at the file's
// position, the source's own position untouched; it stops at the source's
// end, and moves nothing with the kernel copy off.
TEST_F(FdSourceTest, CopyOutFromAnOffset) {
  std::string bytes(3 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  vx::testing::WriteFile(P("src"), bytes);
  int in = ::open(P("src").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  FdSource src(in, "src");
  int out = ::open(P("dst").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  ASSERT_EQ(::write(out, "head", 4), 4);
  EXPECT_EQ(src.CopyOut(1000, (2 << 20) + 5, out), (2u << 20) + 5);
  EXPECT_EQ(src.CopyOut(7, 3, out), 3u);
  EXPECT_EQ(src.CopyOut(bytes.size() - 10, 11, out), 10u);
  FdSource::AllowKernelCopy(false);
  EXPECT_EQ(src.CopyOut(0, 100, out), 0u);
  FdSource::AllowKernelCopy(true);
  ::close(out);
  EXPECT_EQ(src.Offset(), 0u);
  std::string want = "head" + bytes.substr(1000, (2 << 20) + 5) + bytes.substr(7, 3) + bytes.substr(bytes.size() - 10);
  std::string got = vx::testing::ReadFile(P("dst"));
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  ::close(in);
}

}  // namespace
}  // namespace vx::varchive
