// Tests that need something of the machine (a mount, a device) skip where it
// is missing, but not in CI (the CI variable set): there the machine is made
// to have it, and a skip would hide the behaviour the test is for.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace vx::testing {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace vx::testing

// Skips the test with `why`; a failure instead when CI is set. Ends the
// function like GTEST_SKIP.
#define SKIP_OUTSIDE_CI(why)                                 \
  if (::vx::testing::InCi())                                 \
    GTEST_FAIL() << why << " (CI is set: it must run here)"; \
  else                                                       \
    GTEST_SKIP() << why
