#include "base/io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vx {
namespace {

// Records each write that reaches it.
struct Recorder : Writer {
  Error Write(std::string_view bytes) override {
    if (fail) return Error::New("write /dev/stdout: no space left on device");
    writes.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> writes;
  bool fail = false;
};

void fill(Writer& w, std::string_view s) {
  auto room = w.Space();
  ASSERT_GE(room.size(), s.size());
  std::memcpy(room.data(), s.data(), s.size());
  w.Commit(s.size());
}

// Bytes put together in the buffer's free space and bytes written keep
// their order, whatever flushes in between; a write as large as the buffer
// goes straight through once what is buffered went first.
TEST(BufferedWriter, SpaceAndWritesKeepTheirOrder) {
  Recorder under;
  BufferedWriter w(under, 8);
  ASSERT_FALSE(w.Write("abc"));
  EXPECT_EQ(w.Space().size(), 5u);
  fill(w, "de");
  ASSERT_FALSE(w.Write("fghi"));  // does not fit: "abcde" goes first
  fill(w, "jk");
  EXPECT_EQ(w.Space().size(), 2u);
  ASSERT_FALSE(w.Write("0123456789"));
  EXPECT_TRUE(under.writes == (std::vector<std::string>{"abcde", "fghijk", "0123456789"}));
  fill(w, "end");
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(under.writes.back(), "end");
  EXPECT_EQ(w.Space().size(), 8u);
}

// A failed flush drops what was buffered: the failure is reported once,
// and what follows starts afresh.
TEST(BufferedWriter, AFailedFlushDropsTheBufferedBytes) {
  Recorder under;
  BufferedWriter w(under, 8);
  fill(w, "lost");
  under.fail = true;
  EXPECT_EQ(w.Write("toolongx").Message(), "write /dev/stdout: no space left on device");
  EXPECT_FALSE(w.Flush());
  under.fail = false;
  ASSERT_FALSE(w.Write("kept"));
  ASSERT_FALSE(w.Flush());
  EXPECT_TRUE(under.writes == std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace vx
