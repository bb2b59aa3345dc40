// The bars' texts from the browser's state, and the location menu's items by mount state and
// connection.
#include <gtest/gtest.h>

#include "VarnexKessa/browser/BrowserTexts.h"
#include "VarnexKessa/browser/LocationMenuItems.h"

namespace varnex {
namespace {

// Checks the functions that turn a BrowserViewState into titles, breadcrumbs, counts and
// questions, and the choice of items in the location menu. They take plain values and return text
// or items, so no fixture, service or running browser is needed. The tables pair a state built
// here, or entries built by item, with the exact wording expected, so a change of wording has to
// be made in both places.
BrowserViewState at(std::string directory, std::optional<std::string> drive,
                    bool pinnedOnly = false) {
  BrowserViewState state;
  state.directory = std::move(directory);
  state.selectedName = std::move(drive);
  state.pinnedOnly = pinnedOnly;
  return state;
}

// The header takes "Pinned" first, then the last part of the path, then the drive's name. The
// breadcrumb ignores the pinned filter and starts with the drive's name. Without a drive the two
// differ: "All Drives" in the header, "Kessa" in the breadcrumb.
TEST(BrowserTextsTest, TitlesFollowTheFolderTheDriveAndThePinnedFilter) {
  struct Case {
    BrowserViewState state;
    std::string header, breadcrumb;
  };
  const Case cases[] = {
      {at("/", "Work"), "Work", "Work"},
      {at("/", std::nullopt), "All Drives", "Kessa"},
      {at("/Photos/2024", "Work"), "2024", "Work  /  Photos/2024"},
      {at("/Photos", std::nullopt), "Photos", "Kessa  /  Photos"},
      {at("/Photos", "Work", true), "Pinned", "Work  /  Photos"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrowserTexts::headerTitle(c.state), c.header) << c.state.directory;
    EXPECT_EQ(BrowserTexts::breadcrumbTitle(c.state), c.breadcrumb) << c.state.directory;
  }
  // One alone is singular; zero takes the plural.
  EXPECT_EQ(BrowserTexts::itemCount(0), "0 items");
  EXPECT_EQ(BrowserTexts::itemCount(1), "1 item");
  EXPECT_EQ(BrowserTexts::itemCount(12), "12 items");
  EXPECT_EQ(BrowserTexts::selectedCount(3), "3 selected");
}

// The second value of a part is the folder it leads to, and the last part has none because it is
// the folder on show. /Photos/2024/May builds its targets up step by step: "/", "/Photos",
// "/Photos/2024", then nothing. A trailing slash, as in "/Photos/", adds no empty part.
TEST(BrowserTextsTest, BreadcrumbPartsLinkEachAncestorToItsFolder) {
  struct Case {
    BrowserViewState state;
    std::vector<BreadcrumbPart> parts;
  };
  const Case cases[] = {
      {at("/", "Work"), {{"Work", std::nullopt}}},
      {at("/", std::nullopt), {{"Kessa", std::nullopt}}},
      {at("/Pictures", "Drive 1"), {{"Drive 1", "/"}, {"Pictures", std::nullopt}}},
      {at("/Photos/2024/May", "Work"),
       {{"Work", "/"}, {"Photos", "/Photos"}, {"2024", "/Photos/2024"}, {"May", std::nullopt}}},
      {at("/Photos", std::nullopt), {{"Kessa", "/"}, {"Photos", std::nullopt}}},
      {at("/Photos/", "Work", true), {{"Work", "/"}, {"Photos", std::nullopt}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BrowserTexts::breadcrumbParts(c.state), c.parts) << c.state.directory;
}

TEST(BrowserTextsTest, TheStatusLineCountsMountedDrives) {
  BrowserViewState state;
  EXPECT_EQ(BrowserTexts::sidebarStatus(state), "Not signed in");
  // Connected with an empty drive list still gives counts; "Not signed in" depends on the
  // connection and not on the number of drives.
  state.connected = true;
  EXPECT_EQ(BrowserTexts::sidebarStatus(state), "0 mounted · 0 drives");
  state.drives = {{"d1", "One", false, "Not mounted"}};
  EXPECT_EQ(BrowserTexts::sidebarStatus(state), "0 mounted · 1 drive");
  // d1 and d3 are mounted. A failed drive and one still mounting count towards the total but not
  // as mounted, which gives 2 of 5.
  state.drives = {{"d1", "One", true, "Mounted"},
                  {"d2", "Two", false, "Not mounted"},
                  {"d3", "Three", true, "Mounted"},
                  {"d4", "Four", false, "Mount failed"},
                  {"d5", "Five", false, "Mounting…"}};
  EXPECT_EQ(BrowserTexts::sidebarStatus(state), "2 mounted · 5 drives");
}

// The drive, inode and size stay at their defaults, since the question is worded from the path and
// the kind.
kessa::FileEntry item(const std::string& path, bool folder) {
  kessa::FileEntry entry;
  entry.path = path;
  entry.kind = folder ? "directory" : "file";
  return entry;
}

// One entry is named and spoken of in the singular; the folder sentence comes only with a folder.
TEST(BrowserTextsTest, TheDeleteQuestionNamesOneEntryOrCountsThem) {
  struct Case {
    std::vector<kessa::FileEntry> entries;
    std::string question, detail;
  };
  // A single entry is named by the last part of its path and its kind picks the sentence. From two
  // on the number replaces the name, and one folder among the three is enough to add the sentence
  // about folders.
  const Case cases[] = {
      {{item("/notes.txt", false)}, "Delete “notes.txt”?", "This removes the file from the drive."},
      {{item("/Photos/2024", true)},
       "Delete “2024”?",
       "This removes the folder and everything in it from the drive."},
      {{item("/a", false), item("/b", false)},
       "Delete 2 items?",
       "This removes them from the drive."},
      {{item("/a", false), item("/Photos", true), item("/b", false)},
       "Delete 3 items?",
       "This removes them from the drive. Folders are removed with everything in them."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrowserTexts::deleteQuestion(c.entries), c.question);
    EXPECT_EQ(BrowserTexts::deleteDetail(c.entries), c.detail) << c.question;
  }
}

TEST(LocationMenuItemsTest, MountStateAndConnectionChooseItemsAndEnabledStates) {
  // Keeps the menu's order, so the comparisons below also fix where the enabled items stand.
  auto enabled = [](const std::vector<LocationMenuItem>& items) {
    std::vector<std::string> titles;
    for (const auto& item : items)
      if (item.enabled) titles.push_back(item.title);
    return titles;
  };
  auto titles = [](const std::vector<LocationMenuItem>& items) {
    std::vector<std::string> all;
    for (const auto& item : items) all.push_back(item.title);
    return all;
  };
  // The first argument is whether the drive is mounted, the second whether there is a connection.
  const auto mounted = LocationMenuItems::of(true, true);
  EXPECT_EQ(titles(mounted),
            (std::vector<std::string>{"Open", "Show in File Manager", "Open in Terminal",
                                      "Copy path", "Rename…", "Eject", "Delete drive…"}));
  // Mounted and connected, nothing in the menu is disabled.
  EXPECT_EQ(enabled(mounted), titles(mounted));
  // The last item is "Delete drive…", as the list above shows, and it must carry the destructive
  // mark.
  EXPECT_TRUE(mounted.back().destructive);
  // Unmounted, Mount is offered in place of Eject, and Open in Terminal and Copy path are not
  // enabled. Open and Show in File Manager stay enabled without a mount.
  const auto unmounted = LocationMenuItems::of(false, true);
  EXPECT_EQ(enabled(unmounted), (std::vector<std::string>{"Open", "Show in File Manager", "Rename…",
                                                          "Mount", "Delete drive…"}));
  // Without a connection only Eject stays, and only while mounted.
  EXPECT_EQ(enabled(LocationMenuItems::of(true, false)), std::vector<std::string>{"Eject"});
  EXPECT_TRUE(enabled(LocationMenuItems::of(false, false)).empty());
}

}  // namespace
}  // namespace varnex
