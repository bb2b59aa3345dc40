// Byte counts written as the desktop's file manager writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "VarnexKessa/app/ByteCountText.h"

namespace varnex {
namespace {

TEST(ByteCountTextTest, CountsReadAsTheFileManagerWritesThem) {
  // The two values around 999'950 pin the rounding: 999.949 kB still shows as 999.9 kB, while
  // 999.950 would round to 1000.0 kB and so moves up a unit to 1.0 MB.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 bytes"},          {-5, "0 bytes"},
      {1, "1 byte"},           {999, "999 bytes"},
      {1000, "1.0 kB"},        {1500, "1.5 kB"},
      {999'949, "999.9 kB"},   {999'950, "1.0 MB"},
      {12'345'678, "12.3 MB"}, {3'200'000'000, "3.2 GB"},
      {INT64_MAX, "9.2 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteCountText::of(bytes), text) << bytes;
}

}  // namespace
}  // namespace varnex
