// The offline-files sheet offscreen over the real model and offline store: its frame, a row per
// copy with its detail line, the buttons off while a download runs while "Done" stays on, and
// the placeholder in place of the list once nothing is kept.
#include <gtest/gtest.h>

#include "VarnexKessa/panels/view/OfflineFilesView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

// Keeps one real file offline during SetUp, so each test starts with a sheet that already lists
// one copy. After that, changes to the model's values are expected to reach the buttons and the
// list at once, without waiting. Dismissal is a callback that only counts here, so the sheet stays
// usable after "Done" is clicked.
class OfflineFilesViewTest : public ModelFixture {
 protected:
  OfflineFilesViewTest() { offscreenApp(); }
  void SetUp() override {
    model_ = makeModel();
    model_->catalog.mountAvailable.set(false);
    connect(*model_);
    const kessa::FileEntry file = kessa::FileEntry::fromJson(
        service_->model().addFile(driveIds_[0], "/kept.txt", kessa::bytesOf("kept")));
    model_->keepOffline(file);
    // Keeping a copy occupies the export slot, and an empty slot marks its end. Were it still
    // taken, the row buttons would start out disabled.
    ASSERT_TRUE(runUntil([&] { return !model_->transfers.fileExport.get(); }));
    view_ = std::make_unique<OfflineFilesView>(
        std::make_unique<OfflineFilesPresenter>(*model_, executor_, *workers_),
        [this] { ++dismissed_; });
    view_->show();
    // The presenter's first refresh has to end before the rows can be relied on.
    ASSERT_TRUE(runUntil([&] { return !view_->presenter().refreshingForTesting(); }));
  }
  void TearDown() override {
    // The view's presenter was built over the model, so the view has to go first.
    view_.reset();
    model_.reset();
  }
  // Searches afresh on each call, so a test does not hold on to buttons of rows that a model
  // change may have replaced.
  std::vector<FlatButton*> rowButtons() const {
    std::vector<FlatButton*> found;
    for (FlatButton* button : view_->list().widget()->findChildren<FlatButton*>()) {
      if (button->isVisibleTo(view_.get())) found.push_back(button);
    }
    return found;
  }

  std::unique_ptr<KessaModel> model_;
  std::unique_ptr<OfflineFilesView> view_;
  int dismissed_ = 0;
};

TEST_F(OfflineFilesViewTest, ShowsTheKeptCopiesAndTheirButtons) {
  EXPECT_EQ(view_->size(), QSize(620, 440));
  EXPECT_TRUE(view_->list().isVisibleTo(view_.get()));
  EXPECT_FALSE(view_->placeholder().isVisibleTo(view_.get()));
  bool detail = false;
  for (QLabel* label : view_->list().widget()->findChildren<QLabel*>()) {
    // The file holds "kept", which is 4 bytes. The time after "Saved" varies, so only the
    // beginning is compared.
    if (label->text().startsWith("4 bytes \u00b7 Saved ")) detail = true;
  }
  EXPECT_TRUE(detail);
  // One copy gives one row, and that row carries two buttons.
  ASSERT_EQ(rowButtons().size(), 2u);
  for (FlatButton* button : rowButtons()) EXPECT_TRUE(button->isEnabled());

  model_->transfers.fileExport.set(FileExportState{"job", "Other", 10, 0, false});
  for (FlatButton* button : rowButtons()) EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(view_->doneButton().isEnabled());
  model_->transfers.fileExport.set(std::nullopt);

  view_->doneButton().click();
  EXPECT_EQ(dismissed_, 1);

  model_->transfers.offlineCopies.set({});
  EXPECT_TRUE(view_->placeholder().isVisibleTo(view_.get()));
  EXPECT_FALSE(view_->list().isVisibleTo(view_.get()));
  EXPECT_EQ(view_->placeholder().text().toStdString(), OfflineFilesPresenter::kPlaceholder);
}

}  // namespace
}  // namespace varnex::testing
