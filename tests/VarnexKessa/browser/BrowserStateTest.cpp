// The browser's state over a real settings file: the order and filters of visible as one table,
// the memo of visible, the settings' keys and defaults, and pins kept as a JSON array.
#include <gtest/gtest.h>

#include "VarnexKessa/browser/BrowserState.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

using kessa::FileEntry;

// Runs BrowserState over a SettingsStore in a temporary folder, so the tests check both the list
// it shows and what reaches the disk. Tests build entries here, put them into state.files, change
// settings, pins or the selection, and compare the paths that come back in order. An entry without
// a given inode takes its path as one, which keeps entries distinct; tests about pins pass an
// inode, because a pin follows the inode and not the path. The sort counter shows whether a read
// was answered from the memo.
FileEntry entry(std::string path, bool folder = false, std::int64_t size = 0, double modified = 0,
                std::string inode = "") {
  FileEntry made;
  // The drive is the first half of a stored pin: inode 42 on this drive is pinned as "d1:42".
  made.drive = "d1";
  made.path = std::move(path);
  // Reads made.path, because path itself was moved from above.
  made.inode = inode.empty() ? made.path : std::move(inode);
  made.kind = folder ? "directory" : "file";
  made.size = size;
  made.modified = modified;
  return made;
}

// Keeps the order of the entries, so one comparison checks the filter and the sort together.
std::vector<std::string> paths(const std::vector<FileEntry>& entries) {
  std::vector<std::string> out;
  for (const FileEntry& shown : entries) out.push_back(shown.path);
  return out;
}

// The cases use designated initialisers, which must follow the order of these fields; a field left
// out keeps its default.
struct SortCase {
  const char* what;
  std::vector<FileEntry> files;
  std::string sort;  // stored before the state is made
  bool ascending = true;
  bool foldersFirst = true;
  bool pinnedOnly = false;
  std::string pinnedFiles = "[]";
  std::vector<std::string> expected;
};

class BrowserStateTest : public ::testing::Test {
 protected:
  // Declared before settings_, which takes its path from it. Members are destroyed in reverse, so
  // the store goes before its folder does.
  kessa::testing::TemporaryDirectory folder_;
  SettingsStore settings_{folder_.path() / "config"};
};

TEST_F(BrowserStateTest, VisibleFiltersAndSortsByTheSettings) {
  // The equal-size case traced: descending puts 9 before the three 5s, the names among those also
  // descend, so same.txt comes before alpha, and the two same.txt fall to the path, which still
  // ascends, /x before /y. In the Type case the path is compared as text, so file10 comes before
  // file9 there although the Name sort puts 9 before 10.
  const std::vector<SortCase> cases = {
      {.what = "numbers by value, case ignored",
       .files = {entry("/file10.txt"), entry("/Banana"), entry("/file9.txt"), entry("/apple")},
       .sort = "Name",
       .expected = {"/apple", "/Banana", "/file9.txt", "/file10.txt"}},
      {.what = "one extension: the path decides",
       .files = {entry("/file9.txt"), entry("/file10.txt"), entry("/a.zip")},
       .sort = "Type",
       .expected = {"/file10.txt", "/file9.txt", "/a.zip"}},
      {.what = "folders lead when descending",
       .files = {entry("/b.txt"), entry("/A", true), entry("/a.txt"), entry("/B", true)},
       .sort = "Name",
       .ascending = false,
       .expected = {"/B", "/A", "/b.txt", "/a.txt"}},
      {.what = "folders mixed in when not first",
       .files = {entry("/b.txt"), entry("/a", true), entry("/c.txt")},
       .sort = "Name",
       .foldersFirst = false,
       .expected = {"/a", "/b.txt", "/c.txt"}},
      {.what = "equal sizes: the name, then the path, which ignores the direction",
       .files = {entry("/y/same.txt", false, 5), entry("/big", false, 9),
                 entry("/x/same.txt", false, 5), entry("/alpha", false, 5)},
       .sort = "Size",
       .ascending = false,
       .expected = {"/big", "/x/same.txt", "/y/same.txt", "/alpha"}},
      {.what = "dates, later first when descending",
       .files = {entry("/old", false, 0, 1), entry("/new", false, 0, 3),
                 entry("/mid", false, 0, 2)},
       .sort = "Date modified",
       .ascending = false,
       .expected = {"/new", "/mid", "/old"}},
      {.what = "an unknown key sorts by name",
       .files = {entry("/file10"), entry("/file9")},
       .sort = "Colour",
       .expected = {"/file9", "/file10"}},
      {.what = "dot components hide entries",
       .files = {entry("/Photos/.thumbs/a.jpg"), entry("/.git", true), entry("/.git/config"),
                 entry("/notes.txt"), entry("/Photos", true)},
       .sort = "Name",
       .expected = {"/Photos", "/notes.txt"}},
      {.what = "the pinned view shows pinned entries only",
       .files = {entry("/a", false, 0, 0, "1"), entry("/b", false, 0, 0, "2"),
                 entry("/x/c", false, 0, 0, "3")},
       .sort = "Name",
       .pinnedOnly = true,
       .pinnedFiles = R"(["d1:3","d1:1","d1:1"])",
       .expected = {"/a", "/x/c"}},
      {.what = "pins that are not an array of strings: none",
       .files = {entry("/a", false, 0, 0, "1")},
       .sort = "Name",
       .pinnedOnly = true,
       .pinnedFiles = "{}",
       .expected = {}},
  };
  // The cases share one store, so each round writes all the settings again; otherwise a descending
  // case would leave its direction to the next.
  for (const SortCase& test : cases) {
    SCOPED_TRACE(test.what);
    // Written before the state is made, so the state has to pick up a stored value. An unknown key
    // such as "Colour" is reported back unchanged and affects the order alone.
    settings_.set(BrowserState::kSortKey, test.sort);
    BrowserState state(settings_);
    EXPECT_EQ(state.sort().get(), test.sort);
    state.setAscending(test.ascending);
    state.setFoldersFirst(test.foldersFirst);
    // Pins are given as raw JSON. "d1:1" twice still shows /a once, and "{}" is valid JSON but no
    // array, so nothing is pinned and the pinned view is empty.
    state.setPinnedFiles(test.pinnedFiles);
    state.pinnedOnly.set(test.pinnedOnly);
    state.files.set(test.files);
    EXPECT_EQ(paths(state.visible()), test.expected);
  }
}

TEST_F(BrowserStateTest, NamesCompareAfterCanonicalComposition) {
  // "é" composed and decomposed are one name; the path rule still tells them apart, the same way
  // in both directions.
  BrowserState state(settings_);
  // Both spellings sort before /cafes. By raw code points they would come after it, since é is
  // above e and the combining accent is above s.
  state.files.set({entry("/b/caf\u00e9"), entry("/a/cafe\u0301"), entry("/cafes")});
  EXPECT_EQ(paths(state.visible()),
            (std::vector<std::string>{"/a/cafe\u0301", "/b/caf\u00e9", "/cafes"}));
  // Turning the direction moves /cafes to the front, but /a stays before /b, because equal names
  // fall to the path.
  state.setAscending(false);
  EXPECT_EQ(paths(state.visible()),
            (std::vector<std::string>{"/cafes", "/a/cafe\u0301", "/b/caf\u00e9"}));
}

TEST_F(BrowserStateTest, VisibleSortsOnlyWhenWhatItDependsOnChanges) {
  BrowserState state(settings_);
  state.files.set({entry("/b"), entry("/a")});
  state.visible();
  state.visible();
  state.selection.set(BrowserSelection{{"/a"}, "/a"});
  state.loading.set(true);
  // Two reads, a new selection and the spinner cost one sort between them, so neither the
  // selection nor loading may drop the memo.
  EXPECT_EQ(state.sortsForTesting(), 1);
  EXPECT_EQ(paths(state.selected()), std::vector<std::string>{"/a"});
  EXPECT_EQ(state.sortsForTesting(), 1);

  // The count goes to 2 with the sort key, 3 with the pin and 4 with the new files. The pin counts
  // even though this test never asks for the pinned view.
  state.setSort("Size");
  state.visible();
  state.setPinned(entry("/a"), true);
  state.visible();
  state.files.set({entry("/c")});
  // The selection still holds "/a", but selected() looks it up in the current list, and that
  // lookup makes the fourth sort.
  EXPECT_TRUE(state.selected().empty()) << "ids of entries no longer listed do not count";
  EXPECT_EQ(state.sortsForTesting(), 4);
}

TEST_F(BrowserStateTest, SettingsKeepTheirKeysAndDefaultsAndPinsStayASet) {
  {
    BrowserState state(settings_);
    EXPECT_TRUE(state.grid().get());
    EXPECT_EQ(state.sort().get(), "Name");
    EXPECT_TRUE(state.ascending().get());
    EXPECT_TRUE(state.foldersFirst().get());
    EXPECT_EQ(state.pinnedFiles().get(), "[]");
    state.setGrid(false);
    state.setSort("Date modified");
    state.setAscending(false);
    state.setFoldersFirst(false);
    state.setPinned(entry("/a", false, 0, 0, "42"), true);
    state.setPinned(entry("/b", false, 0, 0, "7"), true);
    // The path differs from the pinned entry's and the inode is the same, so a moved file keeps
    // its pin.
    EXPECT_TRUE(state.isPinned(entry("/moved/a", false, 0, 0, "42")));
    state.setPinned(entry("/b", false, 0, 0, "7"), false);
  }
  // A second store on the same folder while settings_ is still alive: the values must already be
  // on disk, not waiting for the first store to close.
  SettingsStore reread(folder_.path() / "config");
  // The keys are spelled out here and not taken from constants, so renaming one fails the test
  // before it makes users' stored settings unreadable.
  EXPECT_EQ(reread.get<bool>("browserGrid"), false);
  EXPECT_EQ(reread.get<std::string>("browserSort"), "Date modified");
  EXPECT_EQ(reread.get<bool>("browserAscending"), false);
  EXPECT_EQ(reread.get<bool>("browserFoldersFirst"), false);
  // 42 and 7 were pinned and 7 was taken out again, which leaves one element.
  EXPECT_EQ(reread.get<std::string>("pinnedFiles"), R"(["d1:42"])");
  BrowserState again(reread);
  EXPECT_EQ(again.pinned(), std::set<std::string>{"d1:42"});
}

}  // namespace
}  // namespace varnex
