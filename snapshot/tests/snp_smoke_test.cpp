/*
 * Includes the test framework for one empty test, which passes once this compiles and links.
 */
#include <gtest/gtest.h>
TEST(Smoke, Builds) {}
