#include <gtest/gtest.h>

#include <set>
#include <string>

#include "native-smb/interface/InodeNumber.h"

namespace served {
namespace {

TEST(InodeNumberTest, IsTheDigestsFirstEightBytesLittleEndian) {
  // SHA-256 of the empty text begins e3 b0 c4 42 98 fc 1c 14.
  EXPECT_EQ(InodeNumber::of(""), 0x141cfc9842c4b0e3u);
}

TEST(InodeNumberTest, IsStableNonZeroAndDistinctPerText) {
  std::set<std::uint64_t> numbers;
  for (int index = 0; index < 1000; ++index) {
    const std::string text = "inode-" + std::to_string(index);
    const std::uint64_t number = InodeNumber::of(text);
    EXPECT_NE(number, 0u);
    EXPECT_EQ(number, InodeNumber::of(text));
    numbers.insert(number);
  }
  EXPECT_EQ(numbers.size(), 1000u);
}

}  // namespace
}  // namespace served
