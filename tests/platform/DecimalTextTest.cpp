/*
 * Checks that parseSignedDecimal takes a whole text as one 64-bit number or gives none.
 */
#include <gtest/gtest.h>

#include "platform/DecimalText.h"

namespace kessa {
namespace {

// The smallest value has a magnitude one above the largest, so it cannot be read as a positive
// number and then negated.
TEST(DecimalTextTest, ReadsSignedDecimalsOnly) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"12", 12},
      {"+12", 12},
      {"-12", -12},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseSignedDecimal(text), expected) << text;
}

}  // namespace
}  // namespace kessa
