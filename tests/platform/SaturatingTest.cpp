/*
 * Checks that conversions from floating point and sums of 64-bit integers stop at the ends of the
 * range, and that NaN becomes zero.
 */
#include <gtest/gtest.h>

#include "platform/Saturating.h"

namespace kessa {
namespace {

TEST(SaturatingTest, ClampsInsteadOfOverflowing) {
  const double huge = std::numeric_limits<double>::max();
  EXPECT_EQ(saturatingInt64(huge), INT64_MAX);
  EXPECT_EQ(saturatingInt64(-huge), INT64_MIN);
  EXPECT_EQ(saturatingInt64(std::nan("")), 0);
  // This is 2^63, one past INT64_MAX. No double equals INT64_MAX, so comparing with it as a double
  // must also catch equality.
  EXPECT_EQ(saturatingInt64(9223372036854775808.0), INT64_MAX);
  EXPECT_EQ(saturatingInt64(-1.9), -1);

  EXPECT_EQ(saturatingWait(huge), std::chrono::nanoseconds::max());
  EXPECT_EQ(saturatingWait<std::chrono::seconds>(huge), std::chrono::seconds::max());
  EXPECT_EQ(saturatingWait(std::numeric_limits<double>::infinity()),
            std::chrono::nanoseconds::max());
  EXPECT_EQ(saturatingWait(-5), std::chrono::nanoseconds::zero());
  EXPECT_EQ(saturatingWait(std::nan("")), std::chrono::nanoseconds::zero());
  // The argument is in seconds whatever the result's unit, so 1.5 gives 1500 ms.
  EXPECT_EQ(saturatingWait<std::chrono::milliseconds>(1.5), std::chrono::milliseconds(1500));
}

TEST(SaturatingTest, SumsStopAtTheEndsOfTheRange) {
  struct Case {
    std::int64_t a, b, sum, difference;
  };
  const Case cases[] = {
      {2, 3, 5, -1},
      {INT64_MAX - 1, 5, INT64_MAX, INT64_MAX - 6},
      {INT64_MAX, INT64_MAX, INT64_MAX, 0},
      {INT64_MIN, -1, INT64_MIN, INT64_MIN + 1},
      {INT64_MIN + 1, 2, INT64_MIN + 3, INT64_MIN},
      {5, INT64_MIN, INT64_MIN + 5, INT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturatingSubtract(c.a, c.b), c.difference) << c.a << " - " << c.b;
  }
}

}  // namespace
}  // namespace kessa
