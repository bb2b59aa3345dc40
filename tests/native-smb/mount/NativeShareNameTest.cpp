// The share name made from a drive's display name: the replaced and trimmed characters, the
// fall-backs, and the reduction to characters that cannot change the mount's options.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nativemount
