// Where the extract command puts entries: the prefix joined to their paths.
#include "cmd/extract.h"

#include <gtest/gtest.h>

namespace vx::cmd {
namespace {

TEST(ExtractCmd, DestinationPrefix) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {".", "./"},
      {"out", "out/"},
      {"out/", "out//"},
      {"/tmp/x", "/tmp/x/"},
      {"", "./"},  // never the root directory
  };
  for (const auto& c : cases) EXPECT_EQ(DestPrefix(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace vx::cmd
