// The context menu's items for the states that change them: kinds of entry, offline copies, a
// running download or delete, and the selection's size.
#include <gtest/gtest.h>

#include "VarnexKessa/browser/FileMenuItems.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"

namespace varnex {
namespace {

using testing::entry;

// Builds the menu with FileMenuItems::of from an entry and a state, then checks the items it
// returns. One test compares the whole list for a plain file in the default state; the other runs
// a table in which each row changes the entry or the state and looks at a single action. This
// lookup returns a pointer into the given vector, or null when the action is not offered, so the
// vector must outlive the pointer.
const FileMenuItem* find(const std::vector<FileMenuItem>& items, FileMenuAction action) {
  for (const auto& item : items)
    if (item.action == action) return &item;
  return nullptr;
}

// Keeps the items' order, so comparing the result with a list checks the sequence as well as the
// wording.
std::vector<std::string> titles(const std::vector<FileMenuItem>& items) {
  std::vector<std::string> all;
  for (const auto& item : items) all.push_back(item.title);
  return all;
}

TEST(FileMenuItemsTest, AFileOffersTheElevenItemsInOrderWithTheirDividers) {
  // The empty state means no offline copy, no pin and nothing running, which is why Pin and Keep
  // available offline appear and the items for an existing copy do not.
  const auto items = FileMenuItems::of(entry("/a.txt"), {});
  EXPECT_EQ(titles(items),
            (std::vector<std::string>{"Open", "Show in File Manager", "Rename…", "Move to…", "Pin",
                                      "Version history", "Download…", "Keep available offline",
                                      "Delete"}));
  // Index 2 is Rename…, the first item after the two that open or show the file.
  EXPECT_TRUE(items[2].separatorBefore);
  EXPECT_TRUE(items.back().separatorBefore);
  EXPECT_TRUE(items.back().destructive);
  for (const auto& item : items) EXPECT_TRUE(item.enabled) << item.title;
}

TEST(FileMenuItemsTest, TitlesPresenceAndEnabledStatesFollowTheState) {
  kessa::FileEntry local = entry("/draft.txt");
  // A head of this form marks the entry as local: keeping it offline is then disabled, while
  // downloading stays enabled.
  local.head = "local:7";
  const kessa::FileEntry folder = entry("/Photos", "directory");
  const kessa::FileEntry file = entry("/a.txt");
  // When present is false, enabled and title are fillers that the loop never compares.
  struct Case {
    const char* what;
    kessa::FileEntry entry;
    // offlineCopyCurrent has three cases: unset is no copy, false a stale one and true a current
    // one. Unset offers Keep available offline; either value replaces it with removal of the copy.
    FileMenuState state;
    FileMenuAction action;
    bool present, enabled;
    std::string title;
  };
  // The count shows in Delete's title if the clicked entry belongs to a selection of more than
  // one. With three selected, a selected entry gives "Delete 3 items", but an unselected one gives
  // "Delete", since the action then concerns that entry alone.
  const Case cases[] = {
      {"a local file cannot be kept offline",
       local,
       {},
       FileMenuAction::keepOffline,
       true,
       false,
       "Keep available offline"},
      {"but it can be downloaded", local, {}, FileMenuAction::download, true, true, "Download…"},
      {"a folder has no history", folder, {}, FileMenuAction::versionHistory, false, false, ""},
      {"a folder kept offline always offers an update",
       folder,
       {.offlineCopyCurrent = true},
       FileMenuAction::updateOfflineCopy,
       true,
       true,
       "Update offline copy"},
      {"a current copy of a file offers none",
       file,
       {.offlineCopyCurrent = true},
       FileMenuAction::updateOfflineCopy,
       false,
       false,
       ""},
      {"a stale copy of a file offers one",
       file,
       {.offlineCopyCurrent = false},
       FileMenuAction::updateOfflineCopy,
       true,
       true,
       "Update offline copy"},
      {"a copy can be removed",
       file,
       {.offlineCopyCurrent = true},
       FileMenuAction::removeOfflineCopy,
       true,
       true,
       "Remove offline copy"},
      {"with a copy, keeping offline is not offered",
       file,
       {.offlineCopyCurrent = false},
       FileMenuAction::keepOffline,
       false,
       false,
       ""},
      {"a download running disables downloading",
       file,
       {.downloadBusy = true},
       FileMenuAction::download,
       true,
       false,
       "Download…"},
      {"and keeping offline",
       file,
       {.downloadBusy = true},
       FileMenuAction::keepOffline,
       true,
       false,
       "Keep available offline"},
      {"and removing a copy",
       file,
       {.offlineCopyCurrent = true, .downloadBusy = true},
       FileMenuAction::removeOfflineCopy,
       true,
       false,
       "Remove offline copy"},
      {"but not deleting",
       file,
       {.downloadBusy = true},
       FileMenuAction::deleteEntries,
       true,
       true,
       "Delete"},
      {"a delete running disables deleting",
       file,
       {.operation = true},
       FileMenuAction::deleteEntries,
       true,
       false,
       "Delete"},
      {"one of three selected deletes three",
       file,
       {.entrySelected = true, .selectedCount = 3},
       FileMenuAction::deleteEntries,
       true,
       true,
       "Delete 3 items"},
      {"an unselected entry deletes itself",
       file,
       {.entrySelected = false, .selectedCount = 3},
       FileMenuAction::deleteEntries,
       true,
       true,
       "Delete"},
      {"a selection of one is Delete",
       file,
       {.entrySelected = true, .selectedCount = 1},
       FileMenuAction::deleteEntries,
       true,
       true,
       "Delete"},
      {"a pinned entry offers Unpin",
       file,
       {.pinned = true},
       FileMenuAction::togglePin,
       true,
       true,
       "Unpin"},
  };
  for (const Case& c : cases) {
    const auto items = FileMenuItems::of(c.entry, c.state);
    const FileMenuItem* item = find(items, c.action);
    // Presence is compared in both directions, so an item that should be missing fails as well. A
    // mismatch ends the test, leaving later rows unchecked.
    ASSERT_EQ(item != nullptr, c.present) << c.what;
    // A null item that gets this far was expected to be absent, and there is nothing more to read
    // from it.
    if (!item) continue;
    EXPECT_EQ(item->enabled, c.enabled) << c.what;
    EXPECT_EQ(item->title, c.title) << c.what;
  }
}

}  // namespace
}  // namespace varnex
