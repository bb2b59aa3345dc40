/*
 * Checks how identifiers are made, written and parsed. Random ones are tested by their shape over
 * a hundred draws, then digit for digit with a scripted source whose words are known.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/Uuid.h"

namespace kessa {
namespace {

TEST(UuidTest, RandomIsVersionFourInCanonicalUpperCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string text = Uuid::random().text();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    // Position 19 holds the variant, whose top two bits are 10, so the digit is 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// Gives `words` in order, whatever the range asked.
class ScriptedRandom : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::uint64_t> words) : words_(std::move(words)) {}
  // at() throws once the words run out, so a draw too many fails the test.
  std::uint64_t uniform(std::uint64_t) override { return words_.at(next_++); }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t next_ = 0;
};

TEST(UuidTest, RandomTakesItsBitsFromTheSourceGiven) {
  ScriptedRandom source({0x0123456789ABCDEF, 0xFEDCBA9876543210, 0, 0});
  // The two words fill the digits in order. The version replaces the C of CDEF, giving 4DEF; the
  // variant turns the F of FEDC (1111) into B (1011).
  EXPECT_EQ(Uuid::random(source).text(), "01234567-89AB-4DEF-BEDC-BA9876543210");
  // Only the version and variant bits are the identifier's own.
  EXPECT_EQ(Uuid::random(source).text(), "00000000-0000-4000-8000-000000000000");
}

TEST(UuidTest, ParsesEitherCaseIntoOneValue) {
  auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(lower->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(UuidTest, RefusesOtherForms) {
  // Covers missing hyphens, a digit too few or too many, a letter that is not hex, and a "+" in a
  // hyphen's place.
  for (const char* text :
       {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC+0C247A3E6E5F"}) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
}

}  // namespace
}  // namespace kessa
