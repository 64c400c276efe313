/*
 * Checks only that a GoogleTest source compiles and links; nothing is asserted.
 */
#include <gtest/gtest.h>

TEST(extractPlaceholder, Builds) {}
