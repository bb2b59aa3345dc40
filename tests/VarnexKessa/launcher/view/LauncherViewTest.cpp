// The search panel's content offscreen: its height is the launcher's in every state, the card
// and the "Commands" button come and go with the query, 20 rows scroll so that the selected row
// shows, the panel's keys act only without a sheet, and the error alert shows on the search
// surface but not over the connection sheet, "OK" clearing the error, and the new-drive, fork and
// access keys sheets are the account's own.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <functional>

#include "VarnexKessa/account/view/AccessKeysView.h"
#include "VarnexKessa/account/view/EditView.h"
#include "VarnexKessa/launcher/view/LauncherView.h"
#include "VarnexKessa/launcher/view/ResultList.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "tests/VarnexKessa/launcher/view/ViewFixture.h"

namespace varnex::testing {
namespace {

class LauncherViewTest : public ViewFixture {
 protected:
  void type(const QString& text) {
    LauncherView& view = panel_->view();
    view.field().setText(text);
    emit view.field().textEdited(text);
    settleQt();
  }
  void press(int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&panel_->view().field(), &event);
  }
};

TEST_F(LauncherViewTest, TheViewIsAsHighAsTheLauncherAndScrollsToTheSelection) {
  buildPanel(rows(20));
  LauncherView& view = panel_->view();
  panel_->showPanel();
  settleQt();
  EXPECT_EQ(view.height(), 66);
  EXPECT_FALSE(view.card().isVisibleTo(&view));
  EXPECT_TRUE(view.commandsButton().isVisibleTo(&view));

  type("   ");
  EXPECT_EQ(view.height(), 191);
  EXPECT_EQ(panel_->height(), 191);
  EXPECT_TRUE(view.emptyText().isVisibleTo(&view));
  EXPECT_EQ(view.emptyText().text(), "No results");
  EXPECT_FALSE(view.commandsButton().isVisibleTo(&view));

  const QPoint topLeft = panel_->pos();
  type("row");
  ASSERT_TRUE(runUntil([&] { return launcher_->results.get().size() == 20; }));
  settleQt();
  EXPECT_EQ(view.height(), 564);
  EXPECT_EQ(panel_->height(), 564);
  EXPECT_EQ(panel_->pos(), topLeft);  // grows downwards
  EXPECT_EQ(panel_->width(), 711);
  EXPECT_EQ(view.list().height(), 24 + 8 * 49);
  EXPECT_EQ(view.notice().text().toStdString(), LauncherPresenter::kConnectNotice);

  for (int i = 0; i < 12; ++i) launcher_->move(+1);
  settleQt();
  ResultList& list = view.list();
  EXPECT_TRUE(list.viewport()->rect().contains(list.rowRect(12)));
  EXPECT_FALSE(list.viewport()->rect().contains(list.rowRect(0)));
  EXPECT_EQ(view.footerButton().text(), "Open  \u21b5");
}

// Without a compositing manager X11 draws a window's transparent pixels black: the panel is then
// opaque in its card's colour, corners included.
TEST_F(LauncherViewTest, ThePanelsCornersAreTransparentOnlyWhereSomethingComposesThem) {
  build(rows(3));
  for (bool composited : {true, false}) {
    SCOPED_TRACE(composited ? "composited" : "not composited");
    SearchPanel panel(*launcher_, *model_, PanelFactory::withAccountSheets(), composited);
    EXPECT_EQ(panel.testAttribute(Qt::WA_TranslucentBackground), composited);
    panel.showPanel();
    settleQt();
    const QImage drawn = panel.grab().toImage();
    const QColor corner = drawn.pixelColor(0, 0);
    if (composited)
      EXPECT_EQ(corner.alpha(), 0);
    else
      EXPECT_EQ(corner, Theme::current().panel);
  }
}

TEST_F(LauncherViewTest, KeysActWithoutASheetAndTheAlertWaitsForTheConnectionSheet) {
  buildPanel({});
  LauncherView& view = panel_->view();
  panel_->showPanel();
  settleQt();
  ASSERT_TRUE(panel_->isActiveWindow());
  press(Qt::Key_Down);
  EXPECT_EQ(launcher_->mode.get(), LauncherMode::commands);
  press(Qt::Key_Down);
  EXPECT_EQ(launcher_->selection.get(), 1);
  press(Qt::Key_Return);  // "Connection"
  settleQt();
  ASSERT_TRUE(model_->surfaces.showConnection.get());
  ASSERT_NE(view.sheet(LauncherView::Sheet::connection), nullptr);
  EXPECT_TRUE(view.sheetOpen());

  // An error while the connection sheet is open waits for it to close.
  model_->surfaces.error.set("The drive could not be mounted.");
  settleQt();
  EXPECT_EQ(view.alert(), nullptr);
  view.sheet(LauncherView::Sheet::connection)->reject();
  settleQt();
  EXPECT_FALSE(model_->surfaces.showConnection.get());
  ASSERT_NE(view.alert(), nullptr);
  EXPECT_EQ(view.alert()->message().toStdString(), LauncherView::kAlertTitle);
  EXPECT_EQ(view.alert()->information(), "The drive could not be mounted.");
  EXPECT_EQ(view.alert()->parentWidget(), view.window()) << "the panel's own";
  view.alert()->buttons().front()->click();
  settleQt();
  EXPECT_EQ(view.alert(), nullptr);
  EXPECT_FALSE(model_->surfaces.error.get());

  // Escape in the command list goes back to search; a second one hides the panel. (The window
  // manager gives the panel the keyboard back once its sheets closed; offscreen, the test does.)
  panel_->activateWindow();
  settleQt();
  press(Qt::Key_Escape);
  EXPECT_EQ(launcher_->mode.get(), LauncherMode::search);
  EXPECT_TRUE(panel_->isVisible());
  press(Qt::Key_Escape);
  EXPECT_FALSE(panel_->isVisible());
  EXPECT_EQ(model_->surfaces.activeSurface.get(), AppSurface::workspace);
}

TEST_F(LauncherViewTest, ClosingTheNewDriveSheetShowsTheDriveList) {
  buildPanel({});
  LauncherView& view = panel_->view();
  panel_->showPanel();
  launcher_->activate(SearchResult::commandRow(LauncherCommand::newDrive));
  settleQt();
  ASSERT_NE(view.sheet(LauncherView::Sheet::edit), nullptr);
  view.sheet(LauncherView::Sheet::edit)->reject();
  settleQt();
  EXPECT_FALSE(launcher_->edit.get());
  EXPECT_EQ(launcher_->mode.get(), LauncherMode::drives);
  EXPECT_TRUE(view.backButton().isVisibleTo(&view));
  EXPECT_EQ(view.field().placeholderText(), "Search drives\u2026");
  EXPECT_EQ(view.footerTitle().text(), "Drives");
}

TEST_F(LauncherViewTest, TheDriveAndKeySheetsAreTheAccountsOwn) {
  buildPanel({});
  LauncherView& view = panel_->view();
  panel_->showPanel();
  const auto titled = [](QWidget& sheet, const QString& title) {
    for (const QLabel* label : sheet.findChildren<QLabel*>())
      if (label->text() == title) return true;
    return false;
  };

  // The command and the drive row's "Fork drive…" both reach the one sheet, with their intent.
  const struct {
    std::function<void()> open;
    QString title;
  } cases[] = {{[&] { launcher_->activate(SearchResult::commandRow(LauncherCommand::newDrive)); },
                "New drive"},
               {[&] { launcher_->edit.set(EditIntent::fork); }, "Fork drive"}};
  for (const auto& sheetCase : cases) {
    SCOPED_TRACE(sheetCase.title.toStdString());
    sheetCase.open();
    settleQt();
    QDialog* sheet = view.sheet(LauncherView::Sheet::edit);
    ASSERT_NE(sheet, nullptr);
    EditView* edit = sheet->findChild<EditView*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(titled(*edit, sheetCase.title));
    edit->cancelButton().click();
    settleQt();
    EXPECT_EQ(view.sheet(LauncherView::Sheet::edit), nullptr);
    EXPECT_FALSE(launcher_->edit.get());
  }

  launcher_->showKeys.set(true);
  settleQt();
  QDialog* keys = view.sheet(LauncherView::Sheet::accessKeys);
  ASSERT_NE(keys, nullptr);
  AccessKeysView* sheet = keys->findChild<AccessKeysView*>();
  ASSERT_NE(sheet, nullptr);
  sheet->doneButton().click();
  settleQt();
  EXPECT_EQ(view.sheet(LauncherView::Sheet::accessKeys), nullptr);
  EXPECT_FALSE(launcher_->showKeys.get());
}

}  // namespace
}  // namespace varnex::testing
