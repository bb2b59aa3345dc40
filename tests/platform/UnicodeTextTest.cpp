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

}  // namespace
}  // namespace kessa
