/*
 * Passes unconditionally, showing only that the test binary builds and runs.
 */
#include <gtest/gtest.h>
TEST(E2eSmoke, Placeholder) { SUCCEED(); }
