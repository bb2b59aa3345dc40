// Which names a front end may list: every name that is one path element, and none that would
// address another entry or none.
#include <gtest/gtest.h>

#include <string>

#include "native-smb/interface/ServableName.h"

namespace smb {
namespace {

TEST(ServableNameTest, OnlyPossiblePathElementsAreServable) {
  const struct {
    std::string name;
    bool servable;
  } cases[] = {
      {"a", true},
      {"...", true},
      {".hidden", true},
      {"a\\b", true},  // a backslash is an ordinary character of a drive's name
      {"Caf\xC3\xA9", true},
      {"", false},
      {".", false},
      {"..", false},
      {"/", false},
      {"a/b", false},
      {std::string("a\0b", 3), false},
      {std::string(1, '\0'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServableName::is(c.name), c.servable) << testing::PrintToString(c.name);
  }
}

}  // namespace
}  // namespace smb
