#include <gtest/gtest.h>

#include "platform/Saturating.h"

namespace kessa {
namespace {

TEST(SaturatingTest, ClampsInsteadOfOverflowing) {
  const double huge = std::numeric_limits<double>::max();
  EXPECT_EQ(saturatingInt64(huge), INT64_MAX);
  EXPECT_EQ(saturatingInt64(-huge), INT64_MIN);
  EXPECT_EQ(saturatingInt64(std::nan("")), 0);
  EXPECT_EQ(saturatingInt64(9223372036854775808.0), INT64_MAX);
  EXPECT_EQ(saturatingInt64(-1.9), -1);

  EXPECT_EQ(saturatingWait(huge), std::chrono::nanoseconds::max());
  EXPECT_EQ(saturatingWait<std::chrono::seconds>(huge), std::chrono::seconds::max());
  EXPECT_EQ(saturatingWait(std::numeric_limits<double>::infinity()),
            std::chrono::nanoseconds::max());
  EXPECT_EQ(saturatingWait(-5), std::chrono::nanoseconds::zero());
  EXPECT_EQ(saturatingWait(std::nan("")), std::chrono::nanoseconds::zero());
  EXPECT_EQ(saturatingWait<std::chrono::milliseconds>(1.5), std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace kessa
