#include <gtest/gtest.h>

// Passes whenever the test program builds and runs.
TEST(cliPlaceholder, Builds) {}
