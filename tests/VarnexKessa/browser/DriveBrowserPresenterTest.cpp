// The views' presenter over the real browser, the real model and the service double: Ctrl+A
// through the window selects what is on show and no dot file, and the context menu's Pin then
// Unpin leaves the stored pins as they were.
#include <gtest/gtest.h>

#include <QTest>
#include <set>
#include <string>

#include "VarnexKessa/browser/DriveBrowserPresenter.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"
#include "tests/VarnexKessa/browser/view/RealBrowserWindow.h"

namespace varnex {
namespace {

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
    ASSERT_TRUE(shown_->active());
    browser_->selectDrive(model_->drives.get()[0]);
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
  for (const kessa::FileEntry& entry : browser_->state.files.get()) listed.insert(entry.path);
  ASSERT_TRUE(listed.contains("/.env"));
  QTest::keyClick(shown_->window.get(), Qt::Key_A, Qt::ControlModifier);
  std::set<std::string> paths;
  for (const kessa::FileEntry& entry : browser_->state.selected()) paths.insert(entry.path);
  listed.erase("/.env");
  EXPECT_EQ(paths, listed);
  EXPECT_TRUE(paths.contains("/a.txt") && paths.contains("/notes"));
}

TEST_F(DriveBrowserPresenterTest, PinThenUnpinKeepsThePinnedSet) {
  const kessa::FileEntry b = entryAt(drive_, "/b.txt");
  shown_->presenter.fileMenu(FileMenuAction::togglePin, entryAt(drive_, "/a.txt"));
  const std::set<std::string> before = browser_->state.pinned();
  shown_->presenter.fileMenu(FileMenuAction::togglePin, b);
  EXPECT_TRUE(shown_->presenter.menuState(b).pinned);
  shown_->presenter.fileMenu(FileMenuAction::togglePin, b);
  EXPECT_FALSE(shown_->presenter.menuState(b).pinned);
  EXPECT_EQ(browser_->state.pinned(), before);
  EXPECT_EQ(settings_.get<std::string>(BrowserState::kPinnedFilesKey),
            browser_->state.pinnedFiles().get());
}

}  // namespace
}  // namespace varnex
