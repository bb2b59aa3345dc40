#include <gtest/gtest.h>

#include "native-smb/smb/wire/FileTime.h"
#include "native-smb/smb/wire/Utf16.h"
#include "tests/native-smb/smb/Hex.h"

namespace smb {
namespace {

using testing::hex;
using testing::hexOf;

TEST(TextAndTimeTest, Utf16RoundTripsAndReplacesWhatIsIllFormed) {
  const struct {
    std::string text;
    const char* wire;
  } cases[] = {
      {"", ""},
      {"A/b", "41002f006200"},
      {"é€", "e900ac20"},
      {"\xF0\x9F\x98\x80", "3dd800de"},  // U+1F600 as a surrogate pair
  };
  for (const auto& one : cases) {
    EXPECT_EQ(hexOf(utf16le(one.text)), one.wire) << one.text;
    EXPECT_EQ(fromUtf16le(hex(one.wire)), one.text) << one.text;
  }
  EXPECT_EQ(hexOf(utf16le("a\xFFz")), "6100fdff7a00");
  EXPECT_EQ(hexOf(utf16le("\xE2\x82")), "fdfffdff");  // a cut sequence, byte by byte
  EXPECT_EQ(fromUtf16le(hex("00d84100")),
            "\xEF\xBF\xBD"
            "A");                             // unpaired high surrogate
  EXPECT_EQ(fromUtf16le(hex("410042")), "");  // odd length
}

TEST(TextAndTimeTest, FiletimeCountsTenthsOfMicrosecondsSince1601) {
  using std::chrono::system_clock;
  EXPECT_EQ(filetime(system_clock::time_point{}), 116444736000000000u);
  const auto moment = system_clock::time_point{} + std::chrono::seconds(1700000000) +
                      std::chrono::nanoseconds(123456789);
  EXPECT_EQ(filetime(moment), 1700000000ull * 10000000 + 116444736000000000ull + 1234567);
  EXPECT_EQ(hexOf(filetimeBytes(system_clock::time_point{})), "00803ed5deb19d01");
}

TEST(TextAndTimeTest, FiletimesBecomeTimesWhereTheClockCanHoldThem) {
  using std::chrono::system_clock;
  const auto moment = system_clock::time_point{} + std::chrono::seconds(1700000000) +
                      std::chrono::nanoseconds(123456700);
  EXPECT_EQ(timeOfFiletime(filetime(moment)), moment);
  EXPECT_EQ(timeOfFiletime(116444736000000000u), system_clock::time_point{});
  // Year 9999, year 1601 and values past the signed range lie beyond a nanosecond clock.
  for (const std::uint64_t far : {0x24C85A5ED1C03FFFull, 1ull, ~0ull}) {
    EXPECT_FALSE(timeOfFiletime(far).has_value()) << far;
  }
}

}  // namespace
}  // namespace smb
