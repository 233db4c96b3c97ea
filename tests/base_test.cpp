#include <gtest/gtest.h>
#include "base/text.h"
TEST(Text, Lower) { EXPECT_EQ(veltrin::to_lower("ΟΔΟΣ"), "οδος"); }
