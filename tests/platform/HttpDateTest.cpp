/*
 * Checks that three spellings of one instant give the same Unix time and that other texts give no
 * value.
 */
#include <gtest/gtest.h>

#include "platform/HttpDate.h"

namespace kessa {
namespace {

// 1994-11-06 08:49:37 UTC.
constexpr double kExample = 784111777;

TEST(HttpDateTest, ReadsTheThreeForms) {
  // The two-digit year 94 must become 1994, and the last form, which names no zone, is read as
  // UTC.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov 6 08:49:37 1994"}) {
    auto date = HttpDate::parse(text);
    ASSERT_TRUE(date) << text;
    EXPECT_DOUBLE_EQ(date->unixSeconds(), kExample) << text;
  }
}

TEST(HttpDateTest, RefusesOtherTexts) {
  for (const char* text : {"", "tomorrow", "Sun, 06 Nov 1994", "Sun, 06 Nov 1994 08:49:37 GMT junk",
                           "2026-01-01T00:00:00Z"}) {
    EXPECT_FALSE(HttpDate::parse(text)) << text;
  }
}

}  // namespace
}  // namespace kessa
