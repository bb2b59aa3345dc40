// The version-history sheet offscreen over the real model and the service double: its frame
// (window-modal, 560 wide, the list 120 to 340 high), the rows of a file with uploaded versions
// only (the head "Current", the others with Restore), the save-copy buttons off while a download
// runs, the footer only while there is an earlier page, and the sheet closing itself when the
// model's client changes.
#include <gtest/gtest.h>

#include <QPointer>

#include "VarnexKessa/panels/view/HistoryView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

class HistoryViewTest : public ModelFixture {
 protected:
  HistoryViewTest() { offscreenApp(); }
  void SetUp() override {
    ModelFixture::SetUp();
    if (IsSkipped()) return;
    drive_ = driveIds_[1];
    kessa::FileEntry entry = kessa::FileEntry::fromJson(
        service_->model().addFile(drive_, "/plan.txt", kessa::bytesOf("one")));
    service_->model().writeContent(
        {{"drive", drive_}, {"path", "/plan.txt"}, {"expected", *entry.head}, {"offset", "0"}},
        kessa::bytesOf("two"));
    file_ = kessa::FileEntry::fromJson(service_->model().entry(drive_, "/plan.txt"));
    model_ = makeModel();
    connect(*model_);
  }
  void TearDown() override { model_.reset(); }

  QPointer<HistoryView> open() {
    auto* view = new HistoryView(
        std::make_unique<HistoryPresenter>(*model_, executor_, *workers_, file_), nullptr);
    view->show();
    EXPECT_TRUE(runUntil([&] {
      return !view->presenter().state().loading && view->presenter().runningForTesting() == 0;
    }));
    return view;
  }
  template <class Button>
  static std::vector<Button*> buttons(QWidget& within, const QString& name) {
    std::vector<Button*> found;
    // Rows made before the last change are hidden until they go.
    for (Button* button : within.findChildren<Button*>()) {
      if (button->isHidden() || !button->isVisibleTo(&within)) continue;
      if (button->text() == name || button->accessibleName().startsWith(name)) {
        found.push_back(button);
      }
    }
    return found;
  }
  static std::vector<QString> labels(QWidget& within) {
    std::vector<QString> texts;
    for (QLabel* label : within.findChildren<QLabel*>()) {
      if (label->isVisibleTo(&within)) texts.push_back(label->text());
    }
    return texts;
  }

  std::string drive_;
  kessa::FileEntry file_;
  std::unique_ptr<KessaModel> model_;
};

TEST_F(HistoryViewTest, ShowsTheUploadedVersionsWithTheirActions) {
  QPointer<HistoryView> view = open();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->windowModality(), Qt::WindowModal);
  EXPECT_EQ(view->width(), HistoryView::kWidth);
  EXPECT_EQ(view->list().minimumHeight(), 120);
  EXPECT_EQ(view->list().maximumHeight(), 340);
  EXPECT_FALSE(view->errorLabel().isVisibleTo(view));
  EXPECT_FALSE(view->earlierChangesButton().isVisibleTo(view));
  EXPECT_FALSE(view->earlierUploadedButton().isVisibleTo(view));
  EXPECT_EQ(view->noteLabel().text().toStdString(), HistoryPresenter::kPlainNote);

  QWidget& rows = *view->list().widget();
  const std::vector<QString> texts = labels(rows);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Uploaded versions"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Current"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Saved on this device"), 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "3 bytes"), 2);
  const std::vector<FlatButton*> restores = buttons<FlatButton>(rows, "Restore");
  ASSERT_EQ(restores.size(), 1u);
  EXPECT_TRUE(restores[0]->isEnabled());
  const std::vector<IconButton*> saves = buttons<IconButton>(rows, "Save version from ");
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0]->toolTip(), "Save a copy of this version");
  EXPECT_TRUE(saves[0]->isEnabled());

  // While a download runs no copy can be saved; Restore stays.
  model_->transfers.fileExport.set(FileExportState{"job", "Other", 10, 0, false});
  for (IconButton* save : buttons<IconButton>(*view->list().widget(), "Save version from ")) {
    EXPECT_FALSE(save->isEnabled());
  }
  model_->transfers.fileExport.set(std::nullopt);
  buttons<IconButton>(*view->list().widget(), "Save version from ").back()->click();
  ASSERT_EQ(panels_.saves.size(), 1u);
  EXPECT_EQ(panels_.saves[0].name, "plan.txt");
  panels_.answer(std::nullopt);

  view->doneButton().click();
  executor_.runUntilIdle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(view);
}

TEST_F(HistoryViewTest, ANewConnectionClosesTheSheet) {
  QPointer<HistoryView> view = open();
  ASSERT_TRUE(view);
  model_->session.client.set(nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(view);
}

}  // namespace
}  // namespace varnex::testing
