// The share name made from a drive's display name: the replaced and trimmed characters, the
// fall-backs, and the reduction to characters that cannot change the mount's options.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "native-smb/mount/NativeShareName.h"

namespace nativemount {
namespace {

TEST(NativeShareNameTest, MakesASafeShareNameFromTheDisplayName) {
  const struct {
    std::string name;
    std::string share;
  } cases[] = {
      {"Projects/2024", "Projects-2024"},
      {" .. ", "Varnex Kessa"},
      {"", "Varnex Kessa"},
      {".", "Varnex Kessa"},
      {"ipc$", "Varnex Kessa - ipc-"},
      {"\xE3\x80\x80Team\xC2\xA0", "Team"},  // U+3000 and U+00A0 trimmed
      {"a\\b\tc\xC2\x85"
       "d",
       "a-b-c-d"},                                           // backslash, tab and U+0085 replaced
      {"Team, uid=0,password=x", "Team- uid-0-password-x"},  // no option syntax survives
      {"Caf\xC3\xA9 Notes", "Caf- Notes"},                   // one character, one replacement
      {"bad\xFF"
       "byte",
       "bad-byte"},
      {"My_Drive-1.0", "My_Drive-1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(NativeShareName::of(c.name), c.share) << c.name;
}

// Overlong forms once decoded as the ASCII they spell, so "\xC0\xAE\xC0\xAE" passed as "..".
TEST(NativeShareNameTest, IllFormedUtf8NeverSpellsAsciiOrTheDotNames) {
  const std::string cases[] = {
      "\xC0\xAE\xC0\xAE",          // overlong ".."
      "\xC0\xAE",                  // overlong "."
      "\xE0\x80\xAE\xE0\x80\xAE",  // three-byte overlong ".."
      "\xF0\x80\x80\xAE",          // four-byte overlong "."
      "\xC1\x99",                  // overlong "Y"
      "\xC0\xAF",                  // overlong "/"
      "\xC0\xAC\xC0\xBD",          // overlong "," and "="
      "\xED\xA0\x80",              // a surrogate
      "\xF4\x90\x80\x80",          // beyond U+10FFFF
      "\x80\xBF",                  // stray continuation bytes
      "\xE2\x82",                  // cut short
      " \xC0\xAE\xC0\xAE ",        // overlong ".." between blanks
  };
  for (const std::string& name : cases) {
    const std::string share = NativeShareName::of(name);
    EXPECT_NE(share, ".") << testing::PrintToString(name);
    EXPECT_NE(share, "..") << testing::PrintToString(name);
    EXPECT_FALSE(share.empty()) << testing::PrintToString(name);
    for (const char c : share) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ' ' || c == '-' ||
                  c == '_' || c == '.')
          << testing::PrintToString(name) << " gave " << testing::PrintToString(share);
    }
    EXPECT_EQ(share.find_first_not_of('-'), std::string::npos)
        << testing::PrintToString(name) << " gave " << testing::PrintToString(share);
  }
}

}  // namespace
}  // namespace nativemount
