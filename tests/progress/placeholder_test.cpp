/*
 * Holds one empty gtest case that passes once the binary builds.
 */
#include <gtest/gtest.h>

TEST(progressPlaceholder, Builds) {}
