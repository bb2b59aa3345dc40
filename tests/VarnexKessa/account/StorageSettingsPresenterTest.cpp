// The Storage page's rows from the account's drives: the count and size as the file manager writes
// sizes, the button by whether the drive is mounted, and the drives' own order.
#include <gtest/gtest.h>

#include <set>

#include "VarnexKessa/account/StorageSettingsPresenter.h"

namespace varnex {
namespace {

using Presenter = StorageSettingsPresenter;

TEST(StorageSettingsPresenterTest, ARowSaysItsFilesAndSizeAndWhatItsButtonDoes) {
  struct Case {
    kessa::Drive drive;
    bool mounted;
    std::string detail;
    std::string button;
  };
  // Each drive lists id, name, size in bytes and file count, so {1'500, 12} reads "12 files" and
  // "1.5 kB". Units are decimal with one digit kept: 2'000 gives "2.0 kB", not "2 kB". Zero stays
  // in bytes, one file takes the singular, and 48'213 is written without a separator.
  const Case cases[] = {
      {{"a1", "Work", 0, 0}, false, "0 files \u00b7 0 bytes", "Mount"},
      {{"a2", "Photos", 1'500, 12}, true, "12 files \u00b7 1.5 kB", "Open in File Manager"},
      {{"a4", "Notes", 2'000, 1}, false, "1 file \u00b7 2.0 kB", "Mount"},
      {{"a3", "Archive", 3'200'000'000, 48'213}, false, "48213 files \u00b7 3.2 GB", "Mount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive.name);
    EXPECT_EQ(Presenter::rowOf(c.drive, c.mounted),
              (Presenter::Row{c.drive.id, c.drive.name, c.detail, c.button}));
  }
}

TEST(StorageSettingsPresenterTest, RowsKeepTheDrivesOrderAndAskWhichAreMounted) {
  // Neither ids nor names are in sorted order: sorting by id would give a, b, c and by name c, b,
  // a, so the expected b, a, c can only be the input order.
  const std::vector<kessa::Drive> drives = {
      {"b", "Photos", 0, 0}, {"a", "Work", 0, 0}, {"c", "Music", 0, 0}};
  const std::set<std::string> mounted = {"a"};
  std::vector<std::string> asked;
  const auto rows = Presenter::rows(drives, [&](const std::string& drive) {
    asked.push_back(drive);
    return mounted.contains(drive);
  });
  // Stops the test before the indexing below could run past a short list.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(asked, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(rows[0].name, "Photos");
  EXPECT_EQ(rows[0].button, "Mount");
  EXPECT_EQ(rows[1].drive, "a");
  EXPECT_EQ(rows[1].button, "Open in File Manager");
  EXPECT_EQ(rows[2].name, "Music");
  EXPECT_TRUE(Presenter::rows({}, [](const std::string&) { return true; }).empty());
}

}  // namespace
}  // namespace varnex
