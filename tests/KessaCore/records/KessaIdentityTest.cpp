/*
 * Pins down how an identity is read from text: hyphens may stand anywhere and letter case is
 * ignored, but what remains must be exactly 32 ASCII hex digits, or no value is returned.
 */
#include <gtest/gtest.h>

#include "KessaCore/records/KessaIdentity.h"

namespace kessa {
namespace {

TEST(KessaIdentityTest, EverySpellingOfOneIdentityGivesOneValue) {
  const auto expected = Uuid::parse("0123ABCD-4567-89EF-0123-456789ABCDEF");
  ASSERT_TRUE(expected);
  // The last spelling has hyphens at both ends and a doubled one, so their positions carry no
  // meaning.
  for (const char* text :
       {"0123abcd456789EF0123456789abcdef", "0123ABCD-4567-89EF-0123-456789ABCDEF",
        "0123abcd-4567-89ef-0123-456789abcdef", "-0123-abcd4567-89ef01234567--89abcdef-"}) {
    auto parsed = KessaIdentity::uuid(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, *expected) << text;
  }
}

TEST(KessaIdentityTest, RefusesEverythingElse) {
  // The full-width case has 32 characters in 34 bytes, so a check by character count alone would
  // not be enough.
  for (const char* text : {
           "",
           "0123abcd456789ef0123456789abcde",              // 31 digits
           "0123abcd456789ef0123456789abcdef0",            // 33 digits
           "0123abcd456789ef0123456789abcdeg",             // a letter g
           "0123abcd456789ef0123456789abcde\xef\xbc\x91",  // full-width digit one
           "0123abcd456789ef0123456789abcd\xc3\xa9",       // é: two bytes, 32 of them
           "0123abcd 456789ef0123456789abcdef",
           "{0123abcd-4567-89ef-0123-456789abcdef}",
       }) {
    EXPECT_FALSE(KessaIdentity::uuid(text)) << text;
  }
}

}  // namespace
}  // namespace kessa
