#include <gtest/gtest.h>

#include "platform/UnicodeText.h"

namespace kessa {
namespace {

TEST(UnicodeTextTest, TrimsUnicodeBlanksAndLineBreaks) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"  30 \t\r\n", "30"},
      {"\u00a030\u3000", "30"},    // no-break space, ideographic space
      {"\u2028x y\u0085", "x y"},  // line separator, next line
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
      {"a\xff"
       "b",
       false,
       "a\uFFFD"
       "b"},
      {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xc0\xaf", false, "\uFFFD\uFFFD"},            // an overlong "/"
      {"\xe2\x82", false, "\uFFFD"},                  // a truncated sequence is one unit
      {"x\xf0\x9f\x98", false, "x\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeText::isValidUtf8(c.input), c.valid) << c.input;
    EXPECT_EQ(UnicodeText::repairingUtf8(c.input), c.repaired) << c.input;
  }
}

TEST(UnicodeTextTest, FoldsCaseOneCodePointForOne) {
  struct Case {
    std::string_view input;
    std::string_view folded;
  };
  const Case cases[] = {
      {"README.Txt", "readme.txt"},
      {"Straße", "straße"},  // simple folding keeps the sharp s
      {"İ", "İ"},            // dotted capital I has no simple folding
      {"Σσς", "σσσ"},        // every sigma folds alike
      {"K", "k"},            // the Kelvin sign folds to k
      {"𐐀", "𐐨"},            // outside the basic plane
      {"Aÿ"
       "B",
       "aÿ"
       "b"},  // invalid bytes stay as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeText::simpleCaseFolded(c.input), c.folded) << c.input;
  }
}

TEST(UnicodeTextTest, UpperCasesOneCodePointForOneAndCountsCodePoints) {
  struct Case {
    std::string_view input;
    std::string_view upper;
  };
  const Case cases[] = {
      {"readme.Txt", "README.TXT"},
      {"straße", "STRAßE"},  // no simple upper case of the sharp s
      {"σς", "ΣΣ"},
      {"𐐨", "𐐀"},  // outside the basic plane
      {"a\xFF"
       "b",
       "A\xFF"
       "B"},  // invalid bytes stay as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeText::simpleUpperCased(c.input), c.upper) << c.input;
  }
  EXPECT_EQ(UnicodeText::codePoints("aß𐐨"), std::u32string(U"aß𐐨"));
  EXPECT_EQ(UnicodeText::codePoints("a\xFF"), std::u32string(U"a\uFFFD"));
}

TEST(UnicodeTextTest, ComposesToNfcAndLeavesInvalidBytesAlone) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/plain/ascii.txt", "/plain/ascii.txt"},
      {"Cafe\u0301", "Caf\u00e9"},               // e + combining acute composes
      {"Caf\u00e9", "Caf\u00e9"},                // already composed
      {"\u212b", "\u00c5"},                      // ANGSTROM SIGN is a singleton
      {"a\u0323\u0307", "\u1ea1\u0307"},         // marks reordered, then composed
      {"\xff\x65\xcc\x81", "\xff\x65\xcc\x81"},  // invalid UTF-8 stays as it is
      {"\xed\xa0\x80", "\xed\xa0\x80"},          // an encoded surrogate is invalid
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeText::nfc(c.input), c.expected) << c.input;
}

TEST(UnicodeTextTest, ComparesCanonically) {
  struct Case {
    std::string_view first;
    std::string_view second;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"Cafe\u0301", "Caf\u00e9", std::strong_ordering::equal},
      {"/Docs", "/docs", std::strong_ordering::less},  // letter case counts
      {"/docs", "/docs/", std::strong_ordering::less},
      {"/a\u00e9", "/a\u00ea", std::strong_ordering::less},
      // Scalar order, not UTF-16 order: the surrogates of U+1F600 would sort before U+FF21.
      {"\U0001F600", "\uFF21", std::strong_ordering::greater},
      {"\xff", "\xfe", std::strong_ordering::greater},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeText::canonicalOrder(c.first, c.second), c.order) << c.first;
    EXPECT_EQ(UnicodeText::canonicallyEqual(c.first, c.second),
              c.order == std::strong_ordering::equal)
        << c.first;
  }
  EXPECT_TRUE(UnicodeText::canonicallyStartsWith("/Cafe\u0301/menu", "/Caf\u00e9/"));
  EXPECT_FALSE(UnicodeText::canonicallyStartsWith("/Cafe/menu", "/Caf\u00e9/"));
}

TEST(UnicodeTextTest, CountsUserPerceivedCharacters) {
  struct Case {
    std::string_view text;
    std::int64_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"Cafe\u0301", 4},  // e + combining acute is one
      {"\r\n", 1},
      {"\U0001F469\u200D\U0001F469\u200D\U0001F467", 1},  // a joined family emoji
      {"\U0001F1EB\U0001F1F7", 1},                        // one regional-indicator flag
      {"\u1100\u1161\u11A8", 1},                          // a Hangul syllable of three jamo
      {"a\xff"
       "b",
       3},  // an invalid byte counts as one
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeText::graphemeCount(c.text), c.count) << c.text;
}

}  // namespace
}  // namespace kessa
