// The search panel's rules over a connected model with one drive mounted through the real
// helper: each row's action list, the footer, the field's placeholder and back button, the list
// area's height and empty text, and what the drive actions do.
#include <gtest/gtest.h>

#include "VarnexKessa/launcher/LauncherViewPresenter.h"
#include "tests/VarnexKessa/launcher/LauncherFixture.h"

namespace varnex {
namespace {

// Checks the texts and action lists a LauncherViewPresenter derives from the launcher it wraps.
// Each test builds one presenter and then drives launcher_ through activate, setQuery, move, reset
// or showDrives, so every expectation reads the state left by the steps before it and their order
// matters. In the other direction, perform and click go through the presenter and their effects
// are read back from launcher_ and model_. titlesOf flattens an action list into strings, so one
// comparison covers labels, order and separators.
class LauncherViewPresenterTest : public testing::LauncherFixture {
 protected:
  std::vector<std::string> titlesOf(const std::vector<RowActionItem>& items) {
    std::vector<std::string> out;
    for (const RowActionItem& item : items)
      out.push_back(item.action == RowAction::separator ? "-" : item.title);
    return out;
  }
};

TEST_F(LauncherViewPresenterTest, RowActionsByTargetAndMode) {
  build({}, true);
  connect(*model_);
  LauncherViewPresenter presenter(*launcher_);
  // A copy, because the drive actions below change selectedDrive and a later check still needs the
  // id that was mounted at the start.
  const std::string mounted = model_->catalog.selectedDrive.get();
  ASSERT_TRUE(model_->catalog.isMounted(mounted));
  kessa::Drive mountedDrive, otherDrive;
  // Splits the drives by id; of several unmounted ones, the last in the list becomes otherDrive.
  for (const kessa::Drive& drive : model_->catalog.drives.get())
    (drive.id == mounted ? mountedDrive : otherDrive) = drive;
  const auto rowOf = [](const kessa::Drive& drive) {
    return SearchResult{.id = drive.id,
                        .title = drive.name,
                        .subtitle = "",
                        .kind = "",
                        .target = drive,
                        .pending = false};
  };
  // The kind given here belongs to the target entry and separates files from directories; the
  // row's own kind is "Cloud" for both.
  const auto cloudRow = [&](const std::string& kind) {
    return SearchResult{.id = "cloud:x",
                        .title = "x",
                        .subtitle = "",
                        .kind = "Cloud",
                        .target = entryOf(mounted, "/x", "1", kind),
                        .pending = false};
  };
  using Titles = std::vector<std::string>;
  EXPECT_EQ(
      titlesOf(presenter.actions(rowOf(mountedDrive))),
      (Titles{"Open in File Manager", "Eject", "-", "Fork drive\u2026", "Access keys\u2026"}));
  EXPECT_EQ(titlesOf(presenter.actions(rowOf(otherDrive))),
            (Titles{"Mount drive", "-", "Fork drive\u2026", "Access keys\u2026"}));
  EXPECT_EQ(titlesOf(presenter.actions(cloudRow("directory"))),
            (Titles{"Open", "Show in File Manager"}));
  EXPECT_EQ(titlesOf(presenter.actions(cloudRow("file"))),
            (Titles{"Open", "Show in File Manager", "Version history\u2026"}));
  EXPECT_EQ(titlesOf(presenter.actions(localRow("a.txt"))),
            (Titles{"Open", "Show in File Manager"}));
  EXPECT_EQ(titlesOf(presenter.actions(SearchResult::commandRow(LauncherCommand::drives))),
            (Titles{"Open command"}));
  // Activating the trash command changes the launcher's mode, so the same cloud rows now give
  // other lists: a file keeps only its history and a directory has no action.
  launcher_->activate(SearchResult::commandRow(LauncherCommand::trash));
  EXPECT_EQ(titlesOf(presenter.actions(cloudRow("file"))), (Titles{"Version history\u2026"}));
  EXPECT_TRUE(presenter.actions(cloudRow("directory")).empty());

  // The drive actions select the drive first.
  presenter.perform(RowAction::fork, rowOf(otherDrive));
  EXPECT_EQ(model_->catalog.selectedDrive.get(), otherDrive.id);
  EXPECT_EQ(launcher_->edit.get(), EditIntent::fork);
  // The fork above left otherDrive selected, so the next check passes only if this action changes
  // the selection itself.
  presenter.perform(RowAction::accessKeys, rowOf(mountedDrive));
  EXPECT_EQ(model_->catalog.selectedDrive.get(), mounted);
  EXPECT_TRUE(launcher_->showKeys.get());
  presenter.perform(RowAction::history, cloudRow("file"));
  EXPECT_EQ(launcher_->history.get()->path, "/x");
  unmountAll();
}

TEST_F(LauncherViewPresenterTest, FieldListAndFooterFollowTheMode) {
  build({});
  LauncherViewPresenter presenter(*launcher_);
  EXPECT_EQ(presenter.placeholder(), "Search files or commands");
  EXPECT_FALSE(presenter.showsBackButton());
  EXPECT_TRUE(presenter.showsCommandsButton());
  EXPECT_EQ(presenter.footerTitle(), "Varnex Kessa");
  // Without a selected row the label before the two spaces is empty.
  EXPECT_EQ(presenter.footerButton(), "  \u21b5");
  EXPECT_FALSE(presenter.footerEnabled());

  launcher_->setQuery("zzz");
  EXPECT_FALSE(presenter.showsCommandsButton());
  EXPECT_EQ(presenter.listHeight(), 73);
  EXPECT_EQ(presenter.emptyText(), "No results");

  launcher_->move(+1);  // no rows: nothing moves
  launcher_->reset();
  // With an empty query the first step down opens the command list with row 0 selected; its three
  // rows make 24 + 147 = 171.
  launcher_->move(+1);
  EXPECT_EQ(presenter.listHeight(), 24 + 3 * 49);
  EXPECT_EQ(presenter.footerButton(), "Open command  \u21b5");
  EXPECT_TRUE(presenter.footerEnabled());

  launcher_->showDrives();
  EXPECT_EQ(presenter.placeholder(), "Search drives\u2026");
  EXPECT_TRUE(presenter.showsBackButton());
  EXPECT_EQ(presenter.footerTitle(), "Drives");
  launcher_->activate(SearchResult::commandRow(LauncherCommand::trash));
  EXPECT_EQ(presenter.placeholder(), "Search recently deleted\u2026");
  EXPECT_EQ(presenter.footerTitle(), "Recently deleted");
  // Without a connection the trash says so and searches nothing.
  EXPECT_EQ(launcher_->notice.get(), LauncherPresenter::kConnectNotice);
  EXPECT_EQ(presenter.emptyText(), "No results");

  // A click selects the row and performs it.
  launcher_->reset();
  // After the reset this lists the commands again, so index 1 below is the second command, which
  // opens the connection sheet.
  launcher_->move(+1);
  presenter.click(1);
  EXPECT_TRUE(model_->surfaces.showConnection.get());
  EXPECT_EQ(launcher_->selection.get(), 1);
}

}  // namespace
}  // namespace varnex
