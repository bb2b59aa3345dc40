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
  EXPECT_EQ(filetime(served::FileTimePoint{}), 116444736000000000u);
  const auto moment =
      served::FileTimePoint(std::chrono::seconds(1700000000) + served::FileTicks(1234567));
  EXPECT_EQ(filetime(moment), 1700000000ull * 10000000 + 116444736000000000ull + 1234567);
  EXPECT_EQ(hexOf(filetimeBytes(served::FileTimePoint{})), "00803ed5deb19d01");
  // Before 1601 and after 30828 no FILETIME names the time: the nearest end does.
  EXPECT_EQ(filetime(served::FileTimePoint::min()), 0u);
  EXPECT_EQ(filetime(served::FileTimePoint::max()), 0x7FFFFFFFFFFFFFFFu);
}

// Every FILETIME of the signed range is one time and comes back unchanged: 1601 to 30828.
TEST(TextAndTimeTest, EveryFiletimeBecomesATimeAndBack) {
  const struct {
    std::uint64_t value;
    std::int64_t unixSeconds;  // of the value's whole seconds
  } cases[] = {
      {0, -11644473600},                   // 1601-01-01
      {1, -11644473600},                   // one tick after it
      {116444736000000000, 0},             // 1970
      {159394408940000000, 4294967294},    // 2106-02-07, the end of unsigned 32-bit seconds
      {208591200000000000, 9214646400},    // 2262-01-01, past it a nanosecond clock ends
      {216444736000000000, 10000000000},   // 2286-11-20
      {266768591350000000, 15032385535},   // 2446-05-10
      {0x24C85A5ED1C03FFF, 253402300799},  // 9999-12-31 23:59:59.9999999
      {0x7FFFFFFFFFFFFFFF, 910692730085},  // 30828-09-14, the last
  };
  for (const auto& c : cases) {
    const served::FileTimePoint time = timeOfFiletime(c.value);
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count(),
              c.unixSeconds)
        << c.value;
    EXPECT_EQ(filetime(time), c.value);
  }
  EXPECT_EQ(timeOfFiletime(~0ull), timeOfFiletime(0x7FFFFFFFFFFFFFFF));
}

}  // namespace
}  // namespace smb
