// Directory-query patterns: letter case, classes, escapes, and malformed patterns.
#include <gtest/gtest.h>

#include "native-smb/smb/commands/Wildcard.h"

namespace smb {
namespace {

// A pattern must cover the whole name, so "*.TXT" does not match "a.txt.bak". Letter case is
// ignored beyond ASCII too, as the sigma row shows. A malformed pattern is refused as a whole,
// even where a valid part of it would match.
TEST(WildcardTest, MatchesWholeNamesWithoutLetterCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.TXT", "a.txt", true},
      {"*.TXT", "B.Txt", true},
      {"*.TXT", ".", false},
      {"*.TXT", "a.txt.bak", false},
      {"*", "", true},
      {"?", "", false},
      {"a?c", "ABC", true},
      {"a?c", "abbc", false},
      {"*b*", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"[abc]x", "Bx", true},
      {"[^abc]x", "bx", false},
      {"[^abc]x", "dx", true},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"[\\]]", "]", true},
      {"straße", "STRAßE", true},
      {"σ*", "Σx", true},
      {"<.txt", "<.TXT", true},  // DOS wildcards are plain characters
      {"<.txt", "a.txt", false},
      {"\"", "\"", true},
      // Malformed patterns match nothing, even where an early mismatch would end the match.
      {"[abc", "a", false},
      {"x[abc", "y", false},
      {"[]", "]", false},
      {"[c-a]", "b", false},
      {"[-a]", "-", false},
      {"[a-]", "a", false},
      {"a\\", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wildcard::matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

// The name has no "b", so the first pattern can fail only after the stars' choices are exhausted.
// A matcher that retried every star's position would effectively never finish. No time is
// measured; a slow matcher shows as a test that hangs.
TEST(WildcardTest, ManyStarsOverALongNameStayQuick) {
  const std::string name(4000, 'a');
  EXPECT_FALSE(Wildcard::matches("*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(Wildcard::matches("*a*a*a*a*a*a*a*a*", name));
}

}  // namespace
}  // namespace smb
