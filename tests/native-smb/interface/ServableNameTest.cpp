/*
 * Runs a table of names through the check for whether a name can stand as one path element.
 */
#include <gtest/gtest.h>

#include <string>

#include "native-smb/interface/ServableName.h"

namespace served {
namespace {

// Names holding a NUL are built with an explicit length, since a plain literal would end at it.
TEST(ServableNameTest, RefusesExactlyTheNamesThatAreNoPathElement) {
  const struct {
    std::string name;
    bool servable;
  } cases[] = {
      {"", false},
      {".", false},
      {"..", false},
      {"/", false},
      {"a/b", false},
      {"../x", false},
      {std::string("a\0b", 3), false},
      {std::string(1, '\0'), false},
      {"...", true},
      {".hidden", true},
      {"a..b", true},
      {"a\\b", true},
      {"report.txt", true},
      {"Grüße", true},
  };
  for (const auto& item : cases) EXPECT_EQ(ServableName::is(item.name), item.servable) << item.name;
}

}  // namespace
}  // namespace served
