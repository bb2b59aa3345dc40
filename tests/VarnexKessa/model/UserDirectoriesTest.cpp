// The Downloads folder from user-dirs.dirs: the forms xdg-user-dirs writes, the lines that do not
// count, and the folder that must exist.
#include <gtest/gtest.h>

#include <fstream>

#include "VarnexKessa/model/UserDirectories.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

TEST(UserDirectoriesTest, TheFormsOfAValue) {
  const fs::path home = "/home/user";
  // Each text is a whole user-dirs.dirs, and nullopt means that no line of it counted. A later
  // valid line replaces an earlier one, so /second wins over /first, but a later invalid line
  // leaves /kept standing. The last text is built with its length, 16 for the name, 1 for the
  // equals sign and 6 for the quoted value, because a plain literal would end at its NUL and test
  // an unclosed quote instead.
  const std::pair<std::string, std::optional<fs::path>> cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", home / "Downloads"},
      {"  XDG_DOWNLOAD_DIR = \"/srv/in coming\"  ", fs::path("/srv/in coming")},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", home},
      {"XDG_DOWNLOAD_DIR=\"$HOME/say \\\"hi\\\"\"", home / "say \"hi\""},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"", fs::path("/second")},
      {"XDG_DOWNLOAD_DIR=\"/kept\"\nXDG_DOWNLOAD_DIR=\"relative\"", fs::path("/kept")},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEx/a\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/open", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/a\" trailing", std::nullopt},
      {"XDG_DOWNLOAD_DIR=/unquoted", std::nullopt},
      {"XDG_DOWNLOADS_DIR=\"/other\"", std::nullopt},
      {std::string("XDG_DOWNLOAD_DIR=\"/a\0b\"", 23), std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(UserDirectories::parse(text, "DOWNLOAD", home), expected);
  }
}

TEST(UserDirectoriesTest, TheFolderMustExist) {
  kessa::testing::TemporaryDirectory folder;
  const DefaultPaths paths(folder.path());
  EXPECT_EQ(UserDirectories::downloads(paths), std::nullopt);  // no file
  fs::create_directories(paths.configHome);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next call reads it.
  std::ofstream(paths.configHome / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(UserDirectories::downloads(paths), std::nullopt);  // no folder
  fs::create_directories(folder.path() / "Fetched");
  EXPECT_EQ(UserDirectories::downloads(paths), folder.path() / "Fetched");
}

}  // namespace
}  // namespace varnex
