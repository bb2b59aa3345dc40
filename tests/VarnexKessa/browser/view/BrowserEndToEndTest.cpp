// The browser window end to end over the real mount: the model with the real helper's FUSE
// mount and journal host, the service double, the real presenter and views. The window lists the
// drive, a double click opens a folder, Ctrl+Delete asks first and "Delete" removes a file
// through the mounted folder, and the removal reaches the service; a rename, a move and a new
// folder made through the sheets reach it too, and a drag out hands a file inside the mount.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QListView>
#include <QTest>
#include <algorithm>
#include <string>

#include "VarnexKessa/browser/BrowserDragAndDrop.h"
#include "VarnexKessa/browser/BrowserEdits.h"
#include "VarnexKessa/browser/BrowserSheetsPresenter.h"
#include "VarnexKessa/browser/DriveBrowser.h"
#include "VarnexKessa/browser/view/BrowserSheetsView.h"
#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/browser/view/DragMimeData.h"
#include "VarnexKessa/browser/view/FileAreaView.h"
#include "VarnexKessa/browser/view/MoveSheetView.h"
#include "VarnexKessa/browser/view/NameSheetView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"
#include "tests/VarnexKessa/browser/view/RealBrowserWindow.h"
#include "tests/service/ServiceError.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

class BrowserEndToEndTest : public testing::ModelFixture {
 protected:
  void TearDown() override {
    delete sheetsView_;
    shown_.reset();
    sheets_.reset();
    edits_.reset();
    browser_.reset();
    model_.reset();
    unmountAll();
  }

  // Whether the file area shows an entry at `path`.
  bool shows(const std::string& path) const {
    const auto& entries = shown_->window->fileArea().entries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const kessa::FileEntry& entry) { return entry.path == path; });
  }
  const kessa::FileEntry& shown(const std::string& path) const {
    const auto& entries = shown_->window->fileArea().entries();
    return *std::find_if(entries.begin(), entries.end(),
                         [&](const kessa::FileEntry& entry) { return entry.path == path; });
  }
  bool atService(const std::string& drive, const std::string& path) const {
    try {
      service_->model().entry(drive, path);
      return true;
    } catch (const kessa::testing::ServiceError&) {
      return false;
    }
  }

  // The model connected with the first drive mounted, and the browser window over it.
  void start(const std::string& drive) {
    model_ = makeModel();
    model_->catalog.mountAvailable.set(true);
    connect(*model_);
    ASSERT_TRUE(model_->catalog.isMounted(drive));
    browser_ = std::make_unique<DriveBrowser>(*model_, settings_, executor_, *workers_, chooser_);
    shown_ = std::make_unique<testing::RealBrowserWindow>(*browser_, *model_);
    ASSERT_TRUE(shown_->active());
  }
  bool settled() {
    return runUntil([&] { return browser_->runningForTesting() == 0; });
  }

  testing::FakeChooser chooser_;
  std::unique_ptr<KessaModel> model_;
  std::unique_ptr<DriveBrowser> browser_;
  std::unique_ptr<testing::RealBrowserWindow> shown_;
  std::unique_ptr<BrowserEdits> edits_;
  std::unique_ptr<BrowserSheetsPresenter> sheets_;
  BrowserSheetsView* sheetsView_ = nullptr;
};

TEST_F(BrowserEndToEndTest, ListsOpensAFolderAndDeletesAFileAfterConfirming) {
  testing::browserApp();
  const std::string drive = driveIds_[0];
  service_->model().addFolder(drive, "/Reports");
  service_->model().addFile(drive, "/Reports/q1.txt", kessa::bytesOf("first quarter"));
  service_->model().addFile(drive, "/Reports/q2.txt", kessa::bytesOf("second quarter"));
  service_->model().addFile(drive, "/readme.txt", kessa::bytesOf("hello"));

  start(drive);
  BrowserWindowView& window = *shown_->window;

  // The drive's root, listed into the file area.
  shown_->presenter.selectDrive(drive);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(shows("/Reports"));
  ASSERT_TRUE(shows("/readme.txt"));

  // A double click on the folder's cell opens it in place.
  FileAreaView& area = shown_->window->fileArea();
  const QPoint folderCell = area.frames().at(shown("/Reports").id()).center().toPoint();
  QTest::mouseDClick(&area, Qt::LeftButton, Qt::NoModifier, folderCell);
  ASSERT_TRUE(settled());
  EXPECT_EQ(browser_->state.directory.get(), "/Reports");
  ASSERT_TRUE(shows("/Reports/q1.txt"));
  ASSERT_TRUE(shows("/Reports/q2.txt"));

  // One file selected by a click; Ctrl+Delete asks, and "Delete" removes it.
  const QPoint fileCell = area.frames().at(shown("/Reports/q1.txt").id()).center().toPoint();
  QTest::mouseClick(&area, Qt::LeftButton, Qt::NoModifier, fileCell);
  ASSERT_EQ(browser_->state.selected().size(), 1u);
  QTest::keyClick(&window, Qt::Key_Delete, Qt::ControlModifier);
  DeleteConfirmation* question = window.deleteQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->question().toStdString(), "Delete \u201cq1.txt\u201d?");
  question->deleteButton().click();
  ASSERT_TRUE(settled());
  EXPECT_FALSE(browser_->state.error.get().has_value());
  EXPECT_FALSE(
      std::filesystem::exists(fs::path(*model_->catalog.mountPath(drive)) / "Reports/q1.txt"));
  EXPECT_FALSE(shows("/Reports/q1.txt"));
  EXPECT_TRUE(shows("/Reports/q2.txt"));

  // The journal uploads the removal: the service loses the file and keeps its sibling.
  EXPECT_TRUE(kessa::testing::eventually([&] { return !atService(drive, "/Reports/q1.txt"); }, 60));
  EXPECT_TRUE(atService(drive, "/Reports/q2.txt"));

  // Back to the drive's root, listed again.
  shown_->presenter.back();
  ASSERT_TRUE(settled());
  EXPECT_EQ(browser_->state.directory.get(), "/");
  EXPECT_TRUE(shows("/Reports"));
  EXPECT_FALSE(shows("/Reports/q2.txt"));
}

TEST_F(BrowserEndToEndTest, SheetsRenameMoveAndMakeFoldersAndADragHandsAFileInTheMount) {
  testing::browserApp();
  const std::string drive = driveIds_[0];
  service_->model().addFolder(drive, "/Docs");
  service_->model().addFile(drive, "/report.txt", kessa::bytesOf("the report"));
  start(drive);
  edits_ = std::make_unique<BrowserEdits>(*browser_, *model_);
  sheets_ =
      std::make_unique<BrowserSheetsPresenter>(*browser_, *edits_, *model_, executor_, *workers_);
  sheetsView_ =
      new BrowserSheetsView(*sheets_, *shown_->window, BrowserSheetFactory::placeholders());
  shown_->presenter.selectDrive(drive);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(shows("/report.txt"));
  const auto named = [&](const char* text) {
    auto* sheet = dynamic_cast<NameSheetView*>(sheetsView_->sheet());
    ASSERT_NE(sheet, nullptr);
    sheet->field().clear();
    QTest::keyClicks(&sheet->field(), text);
    sheet->saveButton().click();
    ASSERT_TRUE(runUntil([&] { return sheetsView_->sheet() == nullptr; }));
    ASSERT_TRUE(settled());
  };

  shown_->presenter.fileMenu(FileMenuAction::rename, shown("/report.txt"));
  named("renamed.txt");
  EXPECT_TRUE(shows("/renamed.txt"));
  shown_->presenter.newFolder();
  named("Made");
  EXPECT_TRUE(shows("/Made"));

  shown_->presenter.fileMenu(FileMenuAction::moveTo, shown("/renamed.txt"));
  auto* move = dynamic_cast<MoveSheetView*>(sheetsView_->sheet());
  ASSERT_NE(move, nullptr);
  ASSERT_TRUE(runUntil([&] { return move->folderList().model()->rowCount() == 2; }));
  ASSERT_EQ(move->folderList().model()->index(0, 0).data().toString(), "Docs");
  move->folderList().clicked(move->folderList().model()->index(0, 0));
  ASSERT_TRUE(runUntil([&] { return move->moveButton().isEnabled(); }));
  move->moveButton().click();
  ASSERT_TRUE(runUntil([&] { return sheetsView_->sheet() == nullptr; }));
  ASSERT_TRUE(settled());
  EXPECT_FALSE(shows("/renamed.txt"));

  // The journal uploads all three.
  EXPECT_TRUE(kessa::testing::eventually(
      [&] {
        return atService(drive, "/Docs/renamed.txt") && atService(drive, "/Made") &&
               !atService(drive, "/report.txt") && !atService(drive, "/renamed.txt");
      },
      60));

  // A drag of the moved file hands its place in the mount, holding the service's bytes.
  shown_->presenter.open(shown("/Docs"));
  ASSERT_TRUE(settled());
  ASSERT_TRUE(shows("/Docs/renamed.txt"));
  BrowserDragAndDrop transfers(*browser_, *model_, executor_, *workers_);
  DragMimeData mime(transfers.items({"/Docs/renamed.txt"}), [&](MainTask& task) {
    task.start(executor_, *workers_);
    runUntil([&] { return task.done(); });
  });
  const QList<QUrl> urls = mime.urls();
  ASSERT_EQ(urls.size(), 1);
  const fs::path local = urls[0].toLocalFile().toStdString();
  EXPECT_EQ(local, fs::path(*model_->catalog.mountPath(drive)) / "Docs" / "renamed.txt");
  const std::string inode = service_->model().entry(drive, "/Docs/renamed.txt").at("inode");
  const kessa::Bytes atDouble = service_->model().readContent(
      {{"drive", drive}, {"inode", inode}, {"offset", "0"}, {"length", "64"}});
  EXPECT_EQ(std::string(atDouble.begin(), atDouble.end()), "the report");
  EXPECT_EQ(kessa::testing::readFile(local), std::string(atDouble.begin(), atDouble.end()));
}

}  // namespace
}  // namespace varnex
