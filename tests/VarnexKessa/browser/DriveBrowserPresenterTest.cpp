// The views' presenter over the real browser, the real model and the service double: Ctrl+A
// through the window selects what is on show and no dot file, the context menu's Pin then
// Unpin leaves the stored pins as they were, and a breadcrumb part clicked or activated from the
// keyboard shows its folder.
#include <gtest/gtest.h>

#include <QTest>
#include <set>
#include <string>

#include "VarnexKessa/browser/DriveBrowserPresenter.h"
#include "VarnexKessa/browser/view/BreadcrumbBar.h"
#include "VarnexKessa/browser/view/BreadcrumbLink.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"
#include "tests/VarnexKessa/browser/view/RealBrowserWindow.h"

namespace varnex {
namespace {

// Drives the window with real key presses, clicks and pointer moves, or calls its presenter
// directly, then compares the browser's state with what is expected. SetUp puts four entries at
// the drive's root before selecting the drive, so the first listing already holds them, and each
// change of folder is followed by settle() before the state is read. The base SetUp may skip, and
// a skip returns from that function alone, hence the IsSkipped() check. The window is built over
// the browser and the model, so TearDown drops it before the base class tears down.
class DriveBrowserPresenterTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    if (IsSkipped()) return;
    testing::browserApp();
    open();
    for (const char* path : {"/a.txt", "/b.txt", "/.env", "/notes"})
      service_->model().addFile(drive_, path, kessa::bytesOf("x"));
    shown_ = std::make_unique<testing::RealBrowserWindow>(*browser_, *model_);
    // Focus and key events depend on an active window, so the set-up stops here without one.
    ASSERT_TRUE(shown_->active());
    browser_->selectDrive(model_->catalog.drives.get()[0]);
    ASSERT_TRUE(settle());
  }
  void TearDown() override {
    shown_.reset();
    BrowserFixture::TearDown();
  }

  std::unique_ptr<testing::RealBrowserWindow> shown_;
};

TEST_F(DriveBrowserPresenterTest, SelectAllLeavesDotFilesUnselected) {
  std::set<std::string> listed;
  // The expected set comes from the listing itself, so whatever else the fixture lists is covered
  // too.
  for (const kessa::FileEntry& entry : browser_->state.files.get()) listed.insert(entry.path);
  // Shows that the dot file is listed; otherwise its absence from the selection would prove
  // nothing.
  ASSERT_TRUE(listed.contains("/.env"));
  QTest::keyClick(shown_->window.get(), Qt::Key_A, Qt::ControlModifier);
  std::set<std::string> paths;
  for (const kessa::FileEntry& entry : browser_->state.selected()) paths.insert(entry.path);
  listed.erase("/.env");
  EXPECT_EQ(paths, listed);
  // Keeps the comparison above from passing on two empty sets.
  EXPECT_TRUE(paths.contains("/a.txt") && paths.contains("/notes"));
}

TEST_F(DriveBrowserPresenterTest, PinThenUnpinKeepsThePinnedSet) {
  const kessa::FileEntry b = entryAt(drive_, "/b.txt");
  // One file is pinned first, so the set to be restored is not empty and unpinning b must leave
  // a's pin alone.
  shown_->presenter.fileMenu(FileMenuAction::togglePin, entryAt(drive_, "/a.txt"));
  const std::set<std::string> before = browser_->state.pinned();
  shown_->presenter.fileMenu(FileMenuAction::togglePin, b);
  EXPECT_TRUE(shown_->presenter.menuState(b).pinned);
  shown_->presenter.fileMenu(FileMenuAction::togglePin, b);
  EXPECT_FALSE(shown_->presenter.menuState(b).pinned);
  EXPECT_EQ(browser_->state.pinned(), before);
  // The settings must hold the same text as the state, so the unpin was stored and not just shown.
  EXPECT_EQ(settings_.get<std::string>(BrowserState::kPinnedFilesKey),
            browser_->state.pinnedFiles().get());
}

TEST_F(DriveBrowserPresenterTest, BreadcrumbPartsShowTheirFolders) {
  // Reads the state anew at each call, so it gives the listing of whichever folder is on show at
  // that moment.
  const auto listed = [&] {
    std::set<std::string> paths;
    for (const kessa::FileEntry& entry : browser_->state.files.get()) paths.insert(entry.path);
    return paths;
  };
  service_->model().addFolder(drive_, "/Pictures");
  service_->model().addFolder(drive_, "/Pictures/2024");
  service_->model().addFile(drive_, "/Pictures/p.jpg", kessa::bytesOf("x"));
  service_->model().addFile(drive_, "/Pictures/2024/q.jpg", kessa::bytesOf("x"));
  BreadcrumbBar& bar = shown_->window->breadcrumbs();
  shown_->presenter.openFolder("/Pictures/2024");
  ASSERT_TRUE(settle());
  ASSERT_EQ(listed(), std::set<std::string>{"/Pictures/2024/q.jpg"});
  const std::string name = model_->catalog.drives.get()[0].name;
  // The drive's name is set off by a spaced slash and the folders are joined by plain ones, so a
  // drive named D gives "D  /  Pictures/2024".
  EXPECT_EQ(bar.title().toStdString(), name + "  /  Pictures/2024");
  // The folder on show is no link; each ancestor is.
  EXPECT_EQ(bar.link("2024"), nullptr);
  BreadcrumbLink* pictures = bar.link("Pictures");
  ASSERT_NE(pictures, nullptr);
  ASSERT_NE(bar.link(QString::fromStdString(name)), nullptr);

  // The pointer over a part gives the hover cue.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pictures->isVisible(); }));
  EXPECT_FALSE(pictures->highlighted());
  QTest::mouseMove(pictures, pictures->rect().center());
  // The enter event arrives through the event loop, so the test waits for it before reading the
  // highlight.
  EXPECT_TRUE(QTest::qWaitFor([&] { return pictures->underMouse(); }));
  EXPECT_TRUE(pictures->highlighted());

  // Something must be selected before the click, or the empty selection checked after it would
  // show nothing.
  browser_->state.selection.set(
      BrowserSelection::of({entryAt(drive_, "/Pictures/2024/q.jpg").id()}));
  QTest::mouseClick(pictures, Qt::LeftButton);
  ASSERT_TRUE(settle());
  EXPECT_EQ(browser_->state.directory.get(), "/Pictures");
  EXPECT_EQ(listed(), (std::set<std::string>{"/Pictures/p.jpg", "/Pictures/2024"}));
  EXPECT_TRUE(browser_->state.selection.get().ids.empty());
  // Pictures is now the folder on show, so its part has stopped being a link.
  EXPECT_EQ(bar.link("Pictures"), nullptr);

  // From the keyboard: the drive's part takes the focus and Return shows the root.
  BreadcrumbLink* drive = bar.link(QString::fromStdString(name));
  ASSERT_NE(drive, nullptr);
  // Masked because a policy may combine flags: Qt::StrongFocus, for one, includes TabFocus along
  // with click focus.
  EXPECT_EQ(drive->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  drive->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return drive->hasFocus(); }));
  QTest::keyClick(drive, Qt::Key_Return);
  ASSERT_TRUE(settle());
  EXPECT_EQ(browser_->state.directory.get(), "/");
  // Checks for one entry instead of the whole set, as the root also holds the files from SetUp.
  EXPECT_TRUE(listed().contains("/Pictures"));
  EXPECT_FALSE(bar.showsBack());
}

}  // namespace
}  // namespace varnex
