/*
 * Checks how SmbPath maps SMB names to share paths and back: backslashes become slashes, dots are
 * resolved without climbing above the root, and names with a colon are refused.
 */
#include <gtest/gtest.h>

#include "native-smb/smb/SmbPath.h"

namespace smb {
namespace {

TEST(SmbPathTest, TurnsSmbNamesIntoCleanedPaths) {
  struct Case {
    std::string_view name;
    // std::nullopt is the refusal, kept apart from "/", which is a valid result for "" and "..".
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"", "/"},
      {"DOCS\\REPORT.TXT", "/DOCS/REPORT.TXT"},
      {"..\\..\\x", "/x"},
      {"a\\.\\b\\..\\c", "/a/c"},
      {"a\\\\b\\", "/a/b"},
      {"\\a", "/a"},
      {"a/b", "/a/b"},
      {"..", "/"},
      {"file.txt:stream", std::nullopt},
      {"a:", std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(SmbPath::toFilesystem(test.name), test.path) << test.name;
  }
}

TEST(SmbPathTest, TurnsPathsBackIntoSmbNames) {
  EXPECT_EQ(SmbPath::toSmb("/"), "");
  EXPECT_EQ(SmbPath::toSmb("/docs/report.txt"), "docs\\report.txt");
  EXPECT_EQ(SmbPath::join("/", "a"), "/a");
  EXPECT_EQ(SmbPath::join("/a", "b"), "/a/b");
}

}  // namespace
}  // namespace smb
