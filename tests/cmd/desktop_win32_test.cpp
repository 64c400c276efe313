// The started-from-desktop check through the built program: a launcher
// named explorer.exe stands in for the desktop; one named otherwise does not.
#include <gtest/gtest.h>

#include <chrono>

#include "support/run.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using testing::Binary;
using testing::RunExecutable;

TEST(StartedFromDesktop, NoticeThenAWaitThenStatusOne) {
  auto start = std::chrono::steady_clock::now();
  // The archive is missing: had the command run, it would say so.
  auto r = RunExecutable(EXPLORER_LAUNCHER, {Binary(), "list", "missing.var"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 30s);
}

TEST(StartedFromDesktop, AnyOtherParentRunsTheCommand) {
  auto r = RunExecutable(OTHER_LAUNCHER, {Binary(), "help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vx
