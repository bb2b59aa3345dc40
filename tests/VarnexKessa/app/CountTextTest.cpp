// Counts written with the noun's singular only for one.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "VarnexKessa/app/CountText.h"

namespace varnex {
namespace {

TEST(CountTextTest, OnlyOneTakesTheSingular) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 files"}, {1, "1 file"}, {2, "2 files"}, {-1, "-1 files"}, {1'000, "1000 files"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(CountText::of(count, "file", "files"), text);
}

}  // namespace
}  // namespace varnex
