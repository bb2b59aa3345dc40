/*
 * Checks how a content cache location turns a drive's text into a folder. Under a mounts root the
 * text picks the drive folder, while a location built from one drive folder gives the same path
 * whatever the text. The managed kind carries just its support folder and throws when asked for a
 * drive's directory.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "platform/Sha256.h"

namespace kessa {
namespace {

TEST(ContentCacheLocationTest, DriveFoldersUnderAMountsRoot) {
  const auto location = ContentCacheLocation::mountsRoot("/r");
  struct Case {
    std::string drive;
    std::string folder;
  };
  // Text that is no identity is replaced by its SHA-256 in hex: "../../etc" becomes one plain
  // 64-digit name, so its dots and slashes cannot lead out of the root.
  const Case cases[] = {
      // Identity texts are kept exactly, hyphens and case included.
      {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
      {"e621e1f8c36c495a93fc0c247a3e6e5f", "e621e1f8c36c495a93fc0c247a3e6e5f"},
      {"rendered-previews-v1", Sha256::hex(std::string_view("rendered-previews-v1"))},
      {"../../etc", Sha256::hex(std::string_view("../../etc"))},
      {"", Sha256::hex(std::string_view(""))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(location.directory(c.drive), std::filesystem::path("/r") / c.folder / "ContentCache")
        << c.drive;
  }
}

TEST(ContentCacheLocationTest, ADriveFolderGivenDirectlyIgnoresTheDrive) {
  const auto location = ContentCacheLocation::driveDirectory("/m/drive");
  EXPECT_EQ(location.directory("anything"), "/m/drive/ContentCache");
  EXPECT_EQ(location.directory("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), "/m/drive/ContentCache");
}

TEST(ContentCacheLocationTest, TheManagedLocationHasNoDriveFolderOfItsOwn) {
  const auto location = ContentCacheLocation::managed("/support");
  EXPECT_EQ(location.kind(), ContentCacheLocation::Kind::managed);
  EXPECT_EQ(location.folder(), "/support");
  EXPECT_THROW(location.directory("drive"), std::logic_error);
}

}  // namespace
}  // namespace kessa
