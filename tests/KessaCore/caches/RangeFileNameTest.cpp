/*
 * Checks that parsing a range file's name and judging its digest are separate steps: parse accepts
 * any single digest piece, and hasDigestForm is asked afterwards. Names written by text() must
 * parse back.
 */
#include <gtest/gtest.h>

#include <limits>

#include "KessaCore/caches/RangeFileName.h"

namespace kessa {
namespace {

const std::string kDigest(64, 'c');

TEST(RangeFileNameTest, ParsesThePiecesOfAName) {
  struct Case {
    std::string name;
    std::optional<std::pair<std::int64_t, std::int64_t>> parsed;  // offset, length
  };
  // Runs of underscores count as one separator and outer ones are ignored, but exactly three
  // pieces must remain. Lengths run from 1 to 8388608; the offset 9223372036854775808 is one past
  // the int64 maximum.
  const Case cases[] = {
      {"12_4096_" + kDigest + ".range", {{12, 4096}}},
      {"_12___4096__" + kDigest + "_.range", {{12, 4096}}},
      {"0012_4096_" + kDigest + ".range", {{12, 4096}}},
      {"0_8388608_x.range", {{0, 8'388'608}}},  // the digest piece is not judged here
      {"0_8388609_x.range", std::nullopt},
      {"0_0_x.range", std::nullopt},
      {"-1_1_x.range", std::nullopt},
      {"+1_1_x.range", std::nullopt},
      {"1_ 1_x.range", std::nullopt},
      {"9223372036854775808_1_x.range", std::nullopt},
      {"1_1.range", std::nullopt},
      {"1_1_x_y.range", std::nullopt},
      {"1_1_x.range.tmp", std::nullopt},
      {"1_1_x.Range", std::nullopt},
      {"1_1_x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<RangeFileName> name = RangeFileName::parse(c.name);
    ASSERT_EQ(name.has_value(), c.parsed.has_value()) << c.name;
    // The assertion above makes both optionals agree, so past this line both can be dereferenced.
    if (!name) continue;
    EXPECT_EQ(name->offset, c.parsed->first) << c.name;
    EXPECT_EQ(name->length, c.parsed->second) << c.name;
  }
}

TEST(RangeFileNameTest, DigestFormEndAndText) {
  RangeFileName name{4096, 512, kDigest};
  EXPECT_TRUE(name.hasDigestForm());
  EXPECT_EQ(name.end(), 4608);
  EXPECT_EQ(name.text(), "4096_512_" + kDigest + ".range");
  EXPECT_EQ(RangeFileName::parse(name.text())->digest, kDigest);

  // Both digests have 64 characters, so only the last one, uppercase or beyond f, fails them. The
  // extra parentheses keep the macro from splitting at the braces' commas.
  EXPECT_FALSE((RangeFileName{0, 1, std::string(63, 'c') + "C"}.hasDigestForm()));
  EXPECT_FALSE((RangeFileName{0, 1, std::string(63, 'c') + "g"}.hasDigestForm()));
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ((RangeFileName{kLargest - 1, 1, kDigest}.end()), kLargest);
  // The sum would overflow int64, so end() comes back empty.
  EXPECT_FALSE((RangeFileName{kLargest, 1, kDigest}.end()));
}

}  // namespace
}  // namespace kessa
