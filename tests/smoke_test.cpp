/*
 * Checks that to_int wraps at 16 bits: 65600 - 65536 = 64.
 */
#include <gtest/gtest.h>

#include "core/convert.h"

TEST(Smoke, Builds) { EXPECT_EQ(zrn::to_int("65600"), 64); }
