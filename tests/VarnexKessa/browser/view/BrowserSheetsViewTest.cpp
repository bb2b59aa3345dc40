// The browser's sheets and alerts on the offscreen platform, over the real presenters, the model
// and a local folder standing in for the mount: the name sheet's buttons, keys and failure text,
// a new dialog per edit, the move sheet's list, and the error alert's "OK".
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QTest>
#include <cstring>
#include <fstream>

#include "VarnexKessa/browser/BrowserEdits.h"
#include "VarnexKessa/browser/BrowserSheetsPresenter.h"
#include "VarnexKessa/browser/view/BrowserSheetsView.h"
#include "VarnexKessa/browser/view/MoveSheetView.h"
#include "VarnexKessa/browser/view/NameSheetView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "VarnexKessa/shell/SheetDialog.h"
#include "VarnexKessa/shell/Theme.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"
#include "tests/VarnexKessa/browser/view/RealBrowserWindow.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

// Runs the rename, new folder and move sheets and the error alert through the browser window's
// presenter, and checks both the dialogs and the files they leave behind. SetUp stacks the edits,
// the sheets' presenter, the window and the sheets' view over one model, and TearDown takes them
// down from the top, since each is built with references to those before it. An opening request
// goes in through the window's presenter and the dialog is then read from the view. Saves, moves
// and folder listings finish later, so the tests wait with runUntil before they look at the
// outcome.
class BrowserSheetsViewTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    if (IsSkipped()) return;
    testing::browserApp();
    open();
    mountFirstDrive();
    // Each file goes into both the service and the local folder with its own name as its content,
    // so a later read shows which file ended up at a path: "a.txt" read from b.txt would mean an
    // overwrite.
    for (const char* name : {"a.txt", "b.txt"}) {
      service_->model().addFile(drive_, std::string("/") + name, kessa::bytesOf(name));
      std::ofstream(root_ / name) << name;
    }
    edits_ = std::make_unique<BrowserEdits>(*browser_, *model_, files_);
    sheets_ =
        std::make_unique<BrowserSheetsPresenter>(*browser_, *edits_, *model_, executor_, *workers_);
    shown_ = std::make_unique<testing::RealBrowserWindow>(*browser_, *model_);
    view_ = new BrowserSheetsView(*sheets_, *shown_->window, BrowserSheetFactory::placeholders());
    shown_->presenter.selectDrive(drive_);
    ASSERT_TRUE(settle());
  }
  void TearDown() override {
    // The view is a raw pointer and goes first, while the window and presenter it refers to still
    // exist. After a skipped SetUp it is null, and deleting null does nothing.
    delete view_;
    shown_.reset();
    sheets_.reset();
    edits_.reset();
  }
  // Null both when no sheet is open and when the open one is of another kind. It looks the sheet
  // up on each call, because a new opening replaces the dialog.
  NameSheetView* nameSheet() const { return dynamic_cast<NameSheetView*>(view_->sheet()); }

  std::unique_ptr<BrowserEdits> edits_;
  std::unique_ptr<BrowserSheetsPresenter> sheets_;
  std::unique_ptr<testing::RealBrowserWindow> shown_;
  BrowserSheetsView* view_ = nullptr;
};

TEST_F(BrowserSheetsViewTest, TheNameSheetSavesOnlyANameShowsItsFailureAndClosesOnSuccess) {
  shown_->presenter.fileMenu(FileMenuAction::rename, entryAt(drive_, "/a.txt"));
  NameSheetView* sheet = nameSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
  EXPECT_EQ(sheet->width(), NameSheetView::kWidth);
  EXPECT_EQ(sheet->field().text(), "a.txt");
  EXPECT_EQ(sheet->field().placeholderText(), "Rename");

  // Blank: "Save" is off and Return does nothing; "Cancel" stays on.
  sheet->field().clear();
  QTest::keyClicks(&sheet->field(), "   ");
  EXPECT_FALSE(sheet->saveButton().isEnabled());
  EXPECT_TRUE(sheet->cancelButton().isEnabled());
  QTest::keyClick(sheet, Qt::Key_Return);
  // Return on a blank name must not even start a task; a count of 0 shows that without waiting for
  // one to fail.
  EXPECT_EQ(sheets_->runningForTesting(), 0u);

  // A name taken: said in words in the danger colour, the sheet open, the bytes kept.
  sheet->field().clear();
  QTest::keyClicks(&sheet->field(), "b.txt");
  QTest::keyClick(sheet, Qt::Key_Return);
  // Read straight after the key press, before runUntil lets the save finish, so the button still
  // shows the save in progress.
  EXPECT_EQ(sheet->saveButton().text(), "Saving\u2026");
  EXPECT_TRUE(sheet->cancelButton().isEnabled());
  // Taken before the wait, while the failure line is still hidden, to have a height to compare
  // with.
  const int before = sheet->height();
  ASSERT_TRUE(runUntil([&] { return sheet->errorText().isVisibleTo(sheet); }));
  // The sheet's fixed size grows with the line, which shows whole inside it.
  ASSERT_TRUE(runUntil([&] { return sheet->height() > before; }));
  EXPECT_EQ(sheet->maximumSize(), sheet->size());
  // Maps the label's bottom edge into the sheet's coordinates; a value beyond the sheet's height
  // would mean the text is cut off.
  EXPECT_LE(sheet->errorText().mapTo(sheet, QPoint(0, sheet->errorText().height())).y(),
            sheet->height());
  EXPECT_EQ(sheet->errorText().text().toStdString(), BrowserEdits::taken("b.txt", false));
  EXPECT_EQ(sheet->errorText().palette().color(QPalette::WindowText), Theme::current().danger);
  EXPECT_EQ(view_->sheet(), sheet);
  EXPECT_EQ(kessa::testing::readFile(root_ / "a.txt"), "a.txt");
  EXPECT_EQ(kessa::testing::readFile(root_ / "b.txt"), "b.txt");

  // The same dialog takes a second try after the failure, this time with a free name.
  sheet->field().clear();
  QTest::keyClicks(&sheet->field(), "c.txt");
  sheet->saveButton().click();
  ASSERT_TRUE(runUntil([&] { return view_->sheet() == nullptr; }));
  EXPECT_EQ(browser_->state.editor.get(), std::nullopt);
  EXPECT_TRUE(fs::exists(root_ / "c.txt"));
}

TEST_F(BrowserSheetsViewTest, EachOpeningGetsADialogOfItsOwnAndAMoveTheMoveSheet) {
  shown_->presenter.newFolder();
  // A QPointer turns null when its dialog is destroyed, so the check below can't touch a dangling
  // pointer.
  QPointer<QDialog> first = view_->sheet();
  ASSERT_NE(nameSheet(), nullptr);
  // Text left in the first dialog makes the empty field of the second one meaningful.
  QTest::keyClicks(&nameSheet()->field(), "typed");
  shown_->presenter.newFolder();
  // Objects released with deleteLater go only when their deferred-delete event is handled, so
  // those events are delivered here by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull()) << "the first dialog goes";
  ASSERT_NE(nameSheet(), nullptr);
  EXPECT_EQ(nameSheet()->field().text(), "");
  EXPECT_EQ(nameSheet()->field().placeholderText(), "New folder");
  QTest::keyClick(nameSheet(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return view_->sheet() == nullptr; }));
  EXPECT_EQ(browser_->state.editor.get(), std::nullopt);

  service_->model().addFolder(drive_, "/Docs");
  fs::create_directories(root_ / "Docs");
  shown_->presenter.fileMenu(FileMenuAction::moveTo, entryAt(drive_, "/a.txt"));
  auto* move = dynamic_cast<MoveSheetView*>(view_->sheet());
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->width(), MoveSheetView::kWidth);
  EXPECT_EQ(move->folderList().height(), MoveSheetView::kListHeight);
  // The list fills in later. One row is expected: Docs is listed, while the files beside it are
  // not.
  ASSERT_TRUE(runUntil([&] { return move->folderList().model()->rowCount() == 1; }));
  EXPECT_FALSE(move->moveButton().isEnabled()) << "the entry's own folder";
  // With "Move" off, Return must leave the sheet open; the lines that follow go on using it.
  QTest::keyClick(move, Qt::Key_Return);
  // Emits the list's clicked signal directly, so no row position has to be worked out.
  move->folderList().clicked(move->folderList().model()->index(0, 0));
  EXPECT_TRUE(move->locationText().text().endsWith(" \u203A Docs")) << "the folders by name";
  ASSERT_TRUE(runUntil([&] { return move->moveButton().isEnabled(); }));
  // Docs has no folders inside it, so the empty text shows although the move is allowed.
  EXPECT_TRUE(move->emptyText().isVisibleTo(move));
  QTest::keyClick(move, Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return view_->sheet() == nullptr; }));
  EXPECT_EQ(kessa::testing::readFile(root_ / "Docs" / "a.txt"), "a.txt");
}

// Each sheet is a dialog of the browser's window, centred over it, its panel inside a border of
// the line colour: not a window of its own, nor white on the white of the grid below.
TEST_F(BrowserSheetsViewTest, EverySheetIsADialogOfTheWindowWithAFrame) {
  // The checks shared by the sheets and the alert. An ASSERT that fails in here ends only this
  // lambda, not the test that called it.
  const auto framed = [&](QDialog& sheet) {
    SCOPED_TRACE(sheet.metaObject()->className());
    EXPECT_EQ(sheet.parentWidget(), shown_->window.get());
    EXPECT_TRUE(sheet.windowFlags() & Qt::Dialog);
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    ASSERT_TRUE(runUntil([&] { return sheet.isVisible(); }));
    // The centres may differ by 4 pixels in all, across and down together: 2 and 2 passes, 3 and 2
    // does not.
    EXPECT_LE((sheet.geometry().center() - shown_->window->geometry().center()).manhattanLength(),
              4);
    const QImage drawn = sheet.grab().toImage();
    // Sampling halfway down keeps clear of the corners and of the top and bottom borders: the
    // outermost pixels must be the line colour, and one just past the left border the panel's.
    const int middle = drawn.height() / 2;
    EXPECT_EQ(drawn.pixelColor(0, middle), Theme::current().line);
    EXPECT_EQ(drawn.pixelColor(drawn.width() - 1, middle), Theme::current().line);
    EXPECT_EQ(drawn.pixelColor(SheetDialog::kBorder + 2, middle), Theme::current().panel);
    // Of a fixed size, which window managers offer neither to resize nor to maximise.
    EXPECT_EQ(sheet.minimumSize(), sheet.size());
    EXPECT_EQ(sheet.maximumSize(), sheet.size());
  };
  shown_->presenter.fileMenu(FileMenuAction::rename, entryAt(drive_, "/a.txt"));
  ASSERT_NE(nameSheet(), nullptr);
  framed(*nameSheet());
  QTest::keyClick(nameSheet(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return view_->sheet() == nullptr; }));

  shown_->presenter.fileMenu(FileMenuAction::moveTo, entryAt(drive_, "/a.txt"));
  auto* move = dynamic_cast<MoveSheetView*>(view_->sheet());
  ASSERT_NE(move, nullptr);
  framed(*move);
  move->reject();
  ASSERT_TRUE(runUntil([&] { return view_->sheet() == nullptr; }));

  model_->surfaces.activeSurface.set(AppSurface::workspace);
  model_->surfaces.error.set("It broke.");
  ASSERT_NE(view_->errorAlert(), nullptr);
  framed(*view_->errorAlert());
  view_->errorAlert()->reject();
}

TEST_F(BrowserSheetsViewTest, TheErrorAlertShowsOnTheWorkspaceAndOkDismissesIt) {
  model_->surfaces.activeSurface.set(AppSurface::search);
  // The error is raised while search is in front, so no alert appears. It stays in the model, and
  // the switch to the workspace alone brings the alert up.
  model_->surfaces.error.set("It broke.");
  EXPECT_EQ(view_->errorAlert(), nullptr);
  model_->surfaces.activeSurface.set(AppSurface::workspace);
  AlertSheet* alert = view_->errorAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->message().toStdString(), "Couldn\u2019t complete the action");
  EXPECT_EQ(alert->information(), "It broke.");
  ASSERT_EQ(alert->buttons().size(), 1u);
  EXPECT_EQ(alert->buttons()[0]->text(), "OK");
  EXPECT_EQ(alert->parentWidget(), shown_->window.get()) << "the browser's window's own";
  // "OK" clears the error in the model as well as closing the alert.
  alert->buttons()[0]->click();
  EXPECT_EQ(model_->surfaces.error.get(), std::nullopt);
  EXPECT_EQ(view_->errorAlert(), nullptr);
}

}  // namespace
}  // namespace varnex
