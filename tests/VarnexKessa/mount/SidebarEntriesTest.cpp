// The sidebar entries over real bookmark and places files in a temporary home: one line per
// mount however often shown, the user's own entries left alone, the app's entries removed
// exactly, a drive name that cannot break a line, a symbolic link followed to its target, and a
// places file that gains and loses one bookmark with every other byte kept.
#include <gtest/gtest.h>

#include <filesystem>

#include "VarnexKessa/mount/SidebarEntries.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::readFile;
using kessa::testing::writeFile;

class SidebarEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(support_);
    fs::permissions(support_, fs::perms::owner_all);
    fs::create_directories(paths_.gtkBookmarks().parent_path());
  }
  SidebarEntries entries() const { return SidebarEntries(paths_, support_); }

  kessa::testing::TemporaryDirectory home_;
  const DefaultPaths paths_{home_.path()};
  const fs::path support_ = paths_.supportFolder();
  const std::string mount_ = (home_ / "Varnex Kessa" / "Drive-01234567").string();
  const std::string line_ = "file://" + (home_ / "Varnex%20Kessa/Drive-01234567").string();
};

TEST_F(SidebarEntriesTest, ShowTwiceAddsOneLineThatHideRemoves) {
  // No bookmarks file, nor its folder, yet: a list that can be created.
  fs::remove(paths_.gtkBookmarks().parent_path());
  entries().show(mount_, "Work");
  entries().show(mount_, "Work");
  EXPECT_EQ(readFile(paths_.gtkBookmarks()), line_ + " Work\n");
  EXPECT_EQ(kessa::testing::modeOf(support_ / "sidebar-entries.json"), 0600);
  EXPECT_FALSE(fs::exists(paths_.kdePlaces()));  // never created
  entries().hide(mount_);
  EXPECT_EQ(readFile(paths_.gtkBookmarks()), "");
}

TEST_F(SidebarEntriesTest, TheUsersOwnBookmarkOfTheFolderIsNeverAddedToNorRemoved) {
  const std::string users = "file:///home/x/Music\n" + line_ + "/ Mine\nsftp://host/ Server";
  writeFile(paths_.gtkBookmarks(), users, 0644);
  entries().show(mount_, "Work");
  EXPECT_EQ(readFile(paths_.gtkBookmarks()), users);
  entries().hide(mount_);
  EXPECT_EQ(readFile(paths_.gtkBookmarks()), users);
}

TEST_F(SidebarEntriesTest, HideRemovesEveryEntryTheAppAddedForThePathAndKeepsTheRestByteForByte) {
  const std::string before = "file:///home/x/Music Tunes\r\n\nfile:///home/x/Odd%20%C3%A9";
  writeFile(paths_.gtkBookmarks(), before, 0644);
  entries().show(mount_, "Work");
  // The user removed the app's line; a second show adds a second entry for the same path.
  writeFile(paths_.gtkBookmarks(), before + "\n" + line_ + " Work\n" + line_ + " Renamed\n", 0644);
  const std::string other = (home_ / "Varnex Kessa" / "Drive-89abcdef").string();
  entries().show(other, "Other");
  const std::string otherLine =
      "file://" + (home_ / "Varnex%20Kessa/Drive-89abcdef").string() + " Other\n";
  entries().hide(mount_);
  // Only the line the app recorded goes: the one the user wrote with another label stays.
  EXPECT_EQ(readFile(paths_.gtkBookmarks()), before + "\n" + line_ + " Renamed\n" + otherLine);
  EXPECT_EQ(kessa::testing::modeOf(paths_.gtkBookmarks()), 0644);
  entries().hide(other);
  EXPECT_EQ(readFile(paths_.gtkBookmarks()), before + "\n" + line_ + " Renamed\n");
}

TEST_F(SidebarEntriesTest, TwoAppEntriesForOnePathAreBothRemoved) {
  writeFile(paths_.gtkBookmarks(), line_ + " Work\n" + line_ + " Work\n");
  writeFile(support_ / "sidebar-entries.json",
            R"({"owner":"org.varnex-kessa.sidebar-entries","entries":[)"
            R"({"list":"gtk","path":")" +
                mount_ + R"(","text":")" + line_ + R"( Work\n"},{"list":"gtk","path":")" + mount_ +
                R"(","text":")" + line_ + R"( Work\n"}]})");
  entries().hide(mount_);
  EXPECT_EQ(readFile(paths_.gtkBookmarks()), "");
}

TEST_F(SidebarEntriesTest, ADriveNameWithALineBreakMakesOneLine) {
  entries().show(mount_, "Work\nfile:///etc Evil\r\t");
  EXPECT_EQ(readFile(paths_.gtkBookmarks()), line_ + " Workfile:///etc Evil\n");
}

TEST_F(SidebarEntriesTest, ASymlinkedBookmarksFileIsReplacedAtItsTarget) {
  writeFile(home_ / "dotfiles-bookmarks", "file:///home/x/Music\n", 0644);
  fs::create_symlink(home_ / "dotfiles-bookmarks", paths_.gtkBookmarks());
  entries().show(mount_, "Work");
  EXPECT_TRUE(fs::is_symlink(paths_.gtkBookmarks()));
  EXPECT_EQ(readFile(home_ / "dotfiles-bookmarks"), "file:///home/x/Music\n" + line_ + " Work\n");
}

TEST_F(SidebarEntriesTest, AnUnreadableBookmarksFileIsNeverWritten) {
  fs::create_directory(paths_.gtkBookmarks());  // a folder where the file should be
  entries().show(mount_, "Work");
  EXPECT_TRUE(fs::is_directory(paths_.gtkBookmarks()));
  EXPECT_FALSE(fs::exists(support_ / "sidebar-entries.json"));
}

TEST_F(SidebarEntriesTest, AnExistingPlacesFileGainsOneBookmarkAndLosesItAgain) {
  const std::string places =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n"
      "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n"
      "  <bookmark href=\"file:///home/x\">  <title>Home</title></bookmark>\n"
      "<!-- the user's own layout -->\n</xbel>\n";
  fs::create_directories(paths_.kdePlaces().parent_path());
  writeFile(paths_.kdePlaces(), places, 0644);
  entries().show(mount_, "R&D <1>");
  const std::string shown = readFile(paths_.kdePlaces());
  EXPECT_NE(shown.find("<title>R&amp;D &lt;1&gt;</title>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("href=\"" + line_ + "\""), std::string::npos) << shown;
  entries().show(mount_, "R&D <1>");
  EXPECT_EQ(readFile(paths_.kdePlaces()), shown);
  entries().hide(mount_);
  EXPECT_EQ(readFile(paths_.kdePlaces()), places);
}

}  // namespace
}  // namespace varnex
