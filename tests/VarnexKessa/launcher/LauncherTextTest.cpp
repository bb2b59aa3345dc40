// The collation keys the launcher sorts by order exactly as its comparison does, for titles of
// every kind: numbers by value, case and accents ignored, and titles long enough that the key
// outgrows its first buffer.
#include <gtest/gtest.h>

#include <string>

#include "VarnexKessa/launcher/LauncherText.h"

namespace varnex {
namespace {

int sign(int value) { return (value > 0) - (value < 0); }

TEST(LauncherTextTest, SortKeysOrderAsTheComparisonDoes) {
  const std::string longTitle(300, 'q');
  const struct {
    std::string first, second;
    int order;  // of first against second
  } cases[] = {
      {"a2", "a10", -1},
      {"\u00c9t\u00e9.txt", "ete.TXT", 0},
      {"B", "a", 1},
      {"file-12", "file-120", -1},
      {"", "a", -1},
      {longTitle + "1", longTitle + "2", -1},
      {longTitle + "10", longTitle + "9", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    EXPECT_EQ(sign(LauncherText::compare(c.first, c.second)), c.order);
    EXPECT_EQ(sign(LauncherText::sortKey(c.first).compare(LauncherText::sortKey(c.second))),
              c.order);
  }
}

}  // namespace
}  // namespace varnex
