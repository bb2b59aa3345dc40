#include "platform/UnicodeText.h"

#include <gtest/gtest.h>

namespace kessa {
namespace {

TEST(UnicodeTextTest, TrimsUnicodeBlanksAndLineBreaks) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"  30 \t\r\n", "30"},
      {"\u00a030\u3000", "30"},        // no-break space, ideographic space
      {"\u2028x y\u0085", "x y"},      // line separator, next line
      {"   ", ""},
      {"", ""},
      {"a", "a"},
      {"\xff 1 \xff", "\xff 1 \xff"},  // invalid UTF-8 is not blank
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeText::trimmingBlanksAndNewlines(c.input), c.expected) << c.input;
  }
}

TEST(UnicodeTextTest, RepairsIllFormedUtf8) {
  struct Case {
    std::string_view input;
    bool valid;
    std::string_view repaired;
  };
  const Case cases[] = {
      {"", true, ""},
      {"/caf\u00e9/\U0001F600", true, "/caf\u00e9/\U0001F600"},
      {"a\xff" "b", false, "a\uFFFD" "b"},
      {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xc0\xaf", false, "\uFFFD\uFFFD"},              // an overlong "/"
      {"\xe2\x82", false, "\uFFFD"},                    // a truncated sequence is one unit
      {"x\xf0\x9f\x98", false, "x\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeText::isValidUtf8(c.input), c.valid) << c.input;
    EXPECT_EQ(UnicodeText::repairingUtf8(c.input), c.repaired) << c.input;
  }
}

}  // namespace
}  // namespace kessa
