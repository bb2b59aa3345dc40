// The saved-changes sheet offscreen over the real model with a change the double refused with
// 409: its frame, the drive's section with its action row and recoverable files, keep-both only
// after the confirmation, the reading failure in place of the empty line, and the close button.
#include <gtest/gtest.h>

#include "VarnexKessa/panels/view/RecoverableFilesView.h"
#include "VarnexKessa/panels/view/SavedChangesView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

// Prepares a drive with one blocked change and opens the sheet on it, with the confirmation dialog
// replaced by a function that records the alert and gives a preset answer. The tests then click
// the sheet's buttons or set the model's saved-changes values, and check both the widgets and the
// model. The sheet's presenter works in the background, so SetUp waits for it to finish before a
// test begins.
class SavedChangesViewTest : public ModelFixture {
 protected:
  SavedChangesViewTest() { offscreenApp(); }
  void SetUp() override {
    ModelFixture::SetUp();
    if (IsSkipped()) return;
    drive_ = driveIds_[0];
    // The file has to exist in the cloud before the blocked write below is made, so that there is
    // a version for it to conflict with.
    service_->model().addFile(drive_, "/a.txt", kessa::bytesOf("cloud bytes"));
    model_ = makeModel();
    connect(*model_);
    tick(*model_);
    blocked_ = blockedWrite(*model_, drive_, "a.txt");
    view_ = std::make_unique<SavedChangesView>(
        std::make_unique<SavedChangesPresenter>(*model_, executor_, *workers_, chooser_, desktop_),
        [this] { ++dismissed_; });
    // Stands in for the modal question, which would otherwise wait for a user. The answer is false
    // unless a test changes it, so a click on keep-both counts as declined.
    view_->confirm = [this](const Alert& alert) {
      alerts_.push_back(alert);
      return answer_;
    };
    view_->show();
    EXPECT_TRUE(runUntil([&] { return view_->presenter().runningForTesting() == 0; }));
  }
  void TearDown() override {
    // The presenter inside the view refers to the model, so the view is released first.
    view_.reset();
    model_.reset();
  }
  FlatButton* button(QWidget& within, const QString& text) {
    for (FlatButton* found : within.findChildren<FlatButton*>()) {
      // isHidden covers only a button's own flag, so one inside a collapsed parent is still found.
      // Tests that care whether it can be seen ask isVisibleTo as well.
      if (found->text() == text && !found->isHidden()) return found;
    }
    return nullptr;
  }

  std::string drive_;
  std::unique_ptr<KessaModel> model_;
  kessa::Uuid blocked_ = kessa::Uuid::random();
  // Never answered: no recovery copy is made here.
  FakeChooser chooser_;
  std::unique_ptr<SavedChangesView> view_;
  std::vector<Alert> alerts_;
  bool answer_ = false;
  int dismissed_ = 0;
};

TEST_F(SavedChangesViewTest, ABlockedChangeShowsItsWaysOut) {
  EXPECT_EQ(view_->size(), QSize(640, 550));
  EXPECT_FALSE(view_->emptyLabel().isVisibleTo(view_.get()));
  QWidget* section = view_->section(drive_);
  ASSERT_NE(section, nullptr);
  FlatButton* retry = button(*section, "Retry upload");
  FlatButton* keepBoth = button(*section, "Keep both versions\u2026");
  ASSERT_NE(retry, nullptr);
  ASSERT_NE(keepBoth, nullptr);
  EXPECT_TRUE(keepBoth->isVisibleTo(view_.get()));
  EXPECT_NE(button(*section, "Save recovery copy\u2026"), nullptr);
  auto* files = section->findChild<RecoverableFilesView*>();
  ASSERT_NE(files, nullptr);
  // The list of recoverable files loads separately from the sheet, and the count in the
  // disclosure's title is checked only after that.
  ASSERT_TRUE(runUntil([&] { return !files->presenter().loadingForTesting(); }));
  EXPECT_EQ(files->disclosure().text(), "Save individual files (1)");
  EXPECT_FALSE(files->content().isVisibleTo(view_.get()));
  files->disclosure().click();
  EXPECT_TRUE(files->content().isVisibleTo(view_.get()));

  // Declined: nothing is recovered.
  keepBoth->click();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0], SavedChangesPresenter::keepBothAlert());
  // Runs whatever the click may have queued, so a recovery started in spite of the refusal would
  // show in the two flags below.
  executor_.runUntilIdle();
  EXPECT_FALSE(model_->saved.recoveringSavedChanges.get());
  EXPECT_FALSE(model_->surfaces.busy.get());

  view_->closeButton().click();
  EXPECT_EQ(dismissed_, 1);
}

TEST_F(SavedChangesViewTest, AReadingFailureReplacesTheEmptyLine) {
  // With no changes left the drive's section goes too, and the lookup by drive gives null.
  model_->saved.savedChanges.set({});
  EXPECT_TRUE(view_->emptyLabel().isVisibleTo(view_.get()));
  EXPECT_EQ(view_->emptyLabel().text().toStdString(), SavedChangesPresenter::kNoChanges);
  EXPECT_EQ(view_->section(drive_), nullptr);
  // The list is still empty at this point, so it is the issue alone that hides the empty line.
  // Saying there are no changes would be misleading when they could not be read.
  model_->saved.savedChangesIssue.set(
      "Could not check changes saved on this computer. Disk error.");
  EXPECT_FALSE(view_->emptyLabel().isVisibleTo(view_.get()));
  EXPECT_TRUE(view_->issueLabel().isVisibleTo(view_.get()));
}

}  // namespace
}  // namespace varnex::testing
