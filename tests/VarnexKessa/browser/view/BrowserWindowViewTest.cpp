// The browser's window over a scripted presenter, offscreen: the layout's fixed sizes and the
// file area's minimum height, the panel stack kept under the toolbar, what shows without a
// connection, the toolbar's selection group, the sort menu, and the question every delete asks
// first.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "VarnexKessa/browser/ScriptedBrowserPresenter.h"
#include "VarnexKessa/browser/view/BreadcrumbBar.h"
#include "VarnexKessa/browser/view/BrowserToolbar.h"
#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/browser/view/FileAreaView.h"
#include "VarnexKessa/browser/view/SidebarView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"

namespace varnex {
namespace {

using testing::entry;

// Drives a real BrowserWindowView from a hand-set presenter state and checks its geometry, what it
// shows, and which calls reach the presenter. SetUp builds a connected state with one chosen drive
// and three files, then shows the window at 1120 by 740, the size the tests' pixel sums start
// from. A test that edits presenter.state calls window->refresh() afterwards, since a write to the
// state does not reach the widgets by itself. After a resize or a newly added panel, pending
// events are processed before any geometry is read.
class BrowserWindowViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::browserApp();
    presenter.state.connected = true;
    presenter.state.drives = {{"d1", "Work", true, "Mounted"},
                              {"d2", "Archive", false, "Not mounted"}};
    presenter.state.selectedDrive = "d1";
    presenter.state.selectedName = "Work";
    presenter.state.visible = {entry("/a.txt"), entry("/b.txt"), entry("/c.txt")};
    // The preview source is empty because nothing in these tests looks at thumbnails.
    window = std::make_unique<BrowserWindowView>(presenter, PreviewSource{});
    // Hooked up after the window exists, since the callback dereferences it. It covers changes the
    // presenter announces itself.
    presenter.changed = [this] { window->refresh(); };
    window->resize(1120, 740);
    window->show();
    window->activateWindow();
    // Key shortcuts act in the active window, so the key tests need this wait. A fatal failure
    // here keeps the test body from running.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  // Finds the first button at any depth whose accessible name or text matches, so icon-only
  // buttons can be found too. Hidden and disabled ones are included, which lets tests assert on
  // those states. The result is null when nothing matches, so a renamed button must be renamed
  // here as well.
  QAbstractButton* button(QWidget& in, const QString& name) {
    for (auto* found : in.findChildren<QAbstractButton*>())
      if (found->accessibleName() == name || found->text() == name) return found;
    return nullptr;
  }

  // Declared before the window, so it is destroyed after it: the window is built on this presenter
  // and must not outlive it.
  ScriptedBrowserPresenter presenter;
  std::unique_ptr<BrowserWindowView> window;
};

TEST_F(BrowserWindowViewTest, TheColumnsAndBarsKeepTheirSizesAndTheFileAreaItsMinimum) {
  EXPECT_EQ(window->sidebar().width(), 200);
  EXPECT_EQ(window->breadcrumbs().height(), 38);
  // The column starts at 201, one pixel past the sidebar's 200.
  EXPECT_EQ(window->breadcrumbs().geometry().left(), 201);
  // The file area reaches the column's bottom margin (the content region is the window less
  // the breadcrumbs), and keeps at least 260 in a small window.
  const QWidget& area = window->fileArea();
  // Maps the area's lower edge into window coordinates, giving 696 for a window 740 tall.
  EXPECT_EQ(area.mapTo(window.get(), QPoint(0, area.height())).y(), 740 - 20 - 24);
  window->resize(940, 420);
  // The resize only posts its layout work; without this pass the height read next could be the old
  // one.
  QApplication::processEvents();
  EXPECT_EQ(area.height(), 260);
  EXPECT_EQ(window->title().text(), "Work");
  EXPECT_EQ(window->subtitle().text(), "3 items");
  EXPECT_FALSE(window->breadcrumbs().showsBack());
}

TEST_F(BrowserWindowViewTest, TheFileAreaFillsThePageBelowItsPartsAndThePageScrollsOnlyPastIt) {
  struct Case {
    const char* what;
    int banners;  // banner strips of 60 px in the banners' place
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"nothing above the toolbar", 0, std::nullopt},
      {"one banner", 1, std::nullopt},
      {"two banners and the error line", 2, "The folder could not be listed again."},
  };
  QScrollBar* bar = window->scrollArea().verticalScrollBar();
  // Several passes, because handling one layout request can post another: a banner changes the
  // column, which in turn changes the file area.
  const auto settle = [] {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the slot of the previous case's strips. takeAt hands the item over without deleting
    // its widget, so both are deleted here; it returns null once the layout is empty, which ends
    // the loop.
    while (QLayoutItem* item = window->bannerSlot()->layout()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (int i = 0; i < c.banners; ++i) {
      auto* strip = new QWidget;
      strip->setFixedHeight(60);
      window->bannerSlot()->layout()->addWidget(strip);
    }
    presenter.state.error = c.error;
    window->refresh();
    // Back to the full size, since the previous case left the window at 940 by 420.
    window->resize(1120, 740);
    settle();
    // Nothing below the window's bottom: no scroll bar, and the file area reaches down to the
    // column's bottom margin.
    EXPECT_EQ(bar->maximum(), 0);
    const QWidget& area = window->fileArea();
    // The lower edge stays at 696 in each case, so the 0, 60 or 120 px of banners come out of the
    // area's height and do not push it down.
    EXPECT_EQ(area.mapTo(window.get(), QPoint(0, area.height())).y(), 740 - 20 - 24);
    // In a small window the area keeps its least height and the page scrolls to it.
    window->resize(940, 420);
    settle();
    EXPECT_EQ(area.height(), 260);
    // At 420 tall the parts above plus the 260 minimum no longer fit, so the page has to scroll.
    EXPECT_GT(bar->maximum(), 0);
  }
}

TEST_F(BrowserWindowViewTest, ThePanelStackStaysInTheBottomTrailingCornerWhileTheColumnScrolls) {
  std::vector<kessa::FileEntry> many;
  // Enough entries to make the column far taller than the window, so there is a distance to
  // scroll.
  for (int i = 0; i < 300; ++i) many.push_back(entry("/f" + std::to_string(i) + ".txt"));
  presenter.state.visible = many;
  window->refresh();
  auto* panel = new QWidget;
  panel->setFixedSize(300, 80);
  // The layout gives the panel the slot as its parent, so the slot owns it and the test never
  // deletes it.
  window->panelSlot(0)->layout()->addWidget(panel);
  // The panel went straight into the slot's layout and not through placePanel(), so the slot is
  // shown by hand.
  window->panelSlot(0)->show();
  QApplication::processEvents();
  // The point (300, 80) is the lower right corner of a 300 by 80 panel.
  const QPoint corner = panel->mapTo(window.get(), QPoint(300, 80));
  // 22 in from the region's right and bottom edges.
  EXPECT_EQ(corner, QPoint(1120 - 22, 740 - 22));
  QScrollBar* bar = window->scrollArea().verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  // The same window position after a full scroll shows that the panel does not travel with the
  // column.
  EXPECT_EQ(panel->mapTo(window.get(), QPoint(300, 80)), corner);
}

// A panel that would be taller than the window's room, and can shrink.
class TallPanel : public QWidget {
 public:
  // The preferred 900 exceeds the window's 740, while the minimum of 100 leaves the layout free to
  // shrink the panel.
  QSize sizeHint() const override { return {300, 900}; }
  QSize minimumSizeHint() const override { return {300, 100}; }
};

TEST_F(BrowserWindowViewTest, ATallPanelStackShrinksIntoTheRoomUnderTheToolbar) {
  std::vector<kessa::FileEntry> many;
  for (int i = 0; i < 300; ++i) many.push_back(entry("/f" + std::to_string(i) + ".txt"));
  presenter.state.visible = many;
  window->refresh();
  auto* panel = new TallPanel;
  window->panelSlot(0)->layout()->addWidget(panel);
  window->panelSlot(0)->show();
  QApplication::processEvents();
  // Both edges are lambdas because they are read again after scrolling, when the toolbar has
  // moved.
  const auto toolbarBottom = [&] {
    return window->toolbar().mapTo(window.get(), QPoint(0, window->toolbar().height())).y();
  };
  const auto panelTop = [&] { return panel->mapTo(window.get(), QPoint(0, 0)).y(); };
  EXPECT_GE(panelTop(), toolbarBottom());
  EXPECT_LT(panel->height(), 900);
  // Scrolled, the toolbar leaves the screen and the stack takes the room it left.
  const int before = panelTop();
  QScrollBar* bar = window->scrollArea().verticalScrollBar();
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  // The breadcrumbs take the top 38 px, so a toolbar ending above that line is scrolled out of
  // sight. From then on the breadcrumbs' edge is the stack's upper limit.
  EXPECT_LT(toolbarBottom(), 38);
  EXPECT_LT(panelTop(), before);
  EXPECT_GE(panelTop(), 38);
}

// Goes through placePanel(), where a place is hidden or shown along with the panel in it. The
// upload panel starts visible and the import panel hidden, so both starting states are covered.
TEST_F(BrowserWindowViewTest, APlacedPanelsPlaceFollowsItAndTheImportPlaceTakesItsWidth) {
  auto* uploads = new QWidget;
  uploads->setFixedSize(500, 60);
  auto* imports = new QWidget;
  imports->setFixedSize(410, 90);
  imports->hide();
  window->placePanel(0, uploads);
  window->placePanel(2, imports);
  QApplication::processEvents();
  EXPECT_FALSE(window->panelSlot(0)->isHidden());
  EXPECT_TRUE(window->panelSlot(2)->isHidden());
  // The first two places are at most 360 wide; the import panel's is its own.
  EXPECT_LE(window->panelSlot(0)->width(), 360);
  imports->show();
  QApplication::processEvents();
  EXPECT_FALSE(window->panelSlot(2)->isHidden());
  EXPECT_EQ(window->panelSlot(2)->width(), 410);
  // With places 0 and 2 both on show, the import panel sits in the corner at (1098, 718), so place
  // 2 is the lowest of the two.
  EXPECT_EQ(imports->mapTo(window.get(), QPoint(410, 90)), QPoint(1120 - 22, 740 - 22));
  uploads->hide();
  // Checked without processing events first: hiding the panel must hide its place at once.
  EXPECT_TRUE(window->panelSlot(0)->isHidden());
}

TEST_F(BrowserWindowViewTest, AFailedListingWithNothingOnShowClaimsNoEmptyFolder) {
  struct Case {
    std::optional<std::string> error;
    bool entries;
    bool loading;
    bool folderShown;  // the count and the file area (its empty folder's invitation)
  };
  // The folder is shown when there are entries, a listing is running or there is no error. The
  // first row has none of these, so showing "0 items" there would pass a failure off as an empty
  // folder.
  const Case cases[] = {
      {"The service could not list this folder.", false, false, false},
      {"The service could not list this folder.", true, false, true},  // the last listing stays
      {"The service could not list this folder.", false, true, true},  // listing again
      {std::nullopt, false, false, true},                              // an empty folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + std::to_string(c.loading) + c.error.value_or("-"));
    presenter.state.error = c.error;
    presenter.state.loading = c.loading;
    presenter.state.visible.clear();
    if (c.entries) presenter.state.visible = {entry("/a.txt")};
    window->refresh();
    // The error line follows the error alone, whether or not the folder is shown beside it.
    EXPECT_EQ(window->errorLine().isHidden(), !c.error.has_value());
    EXPECT_EQ(!window->subtitle().isHidden(), c.folderShown);
    EXPECT_EQ(!window->fileArea().isHidden(), c.folderShown);
    EXPECT_FALSE(window->toolbar().isHidden());
  }
}

TEST_F(BrowserWindowViewTest, WithoutAConnectionTheToolbarFilesAndCountGoAndControlsAreDisabled) {
  // The three entries from SetUp stay in the state, so what disappears below does so because of
  // the connection and not for lack of files.
  presenter.state.connected = false;
  presenter.state.error = "The service is unreachable.";
  window->refresh();
  EXPECT_TRUE(window->toolbar().isHidden());
  EXPECT_TRUE(window->fileArea().isHidden());
  EXPECT_TRUE(window->subtitle().isHidden()) << "no count of what nothing lists";
  EXPECT_FALSE(window->errorLine().isHidden());
  EXPECT_TRUE(window->errorLine().textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_FALSE(button(window->sidebar(), "Pinned")->isEnabled());
  EXPECT_FALSE(button(window->sidebar(), "New location")->isEnabled());
  EXPECT_FALSE(button(window->sidebar(), "Work")->isEnabled());
  EXPECT_TRUE(button(window->sidebar(), "Search")->isEnabled());
  // The row's menu still opens; only Eject is enabled in it.
  QMenu* menu = window->sidebar().openLocationMenu("d1");
  ASSERT_NE(menu, nullptr);
  QStringList enabled;
  // Collects each enabled entry and compares the whole list, so another item that became enabled
  // would fail the test too.
  for (QAction* action : menu->actions())
    if (!action->isSeparator() && action->isEnabled()) enabled << action->text();
  EXPECT_EQ(enabled, QStringList{"Eject"});
  // No shortcut without a connection.
  presenter.state.selection = BrowserSelection::of({"/a.txt"});
  window->refresh();
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_EQ(presenter.state.selection, BrowserSelection::of({"/a.txt"}));
}

TEST_F(BrowserWindowViewTest, TheSelectionGroupCountsSelectedEntriesOnShowOnly) {
  QAbstractButton* open = button(window->toolbar(), "Open");
  ASSERT_NE(open, nullptr);
  // isVisibleTo also takes hidden parents up to the window into account, so it works when the
  // whole group is hidden and not the button itself.
  EXPECT_FALSE(open->isVisibleTo(window.get()));
  // Three ids are selected but "/gone.txt" is not among the visible entries, so the label must say
  // 2.
  presenter.state.selection = {{"/a.txt", "/b.txt", "/gone.txt"}, "/a.txt"};
  window->refresh();
  EXPECT_TRUE(open->isVisibleTo(window.get()));
  bool counted = false;
  for (auto* text : window->toolbar().findChildren<QLabel*>())
    counted |= text->text() == "2 selected";
  EXPECT_TRUE(counted);
  presenter.state.operation = true;
  window->refresh();
  // A running operation blocks deleting but not opening.
  EXPECT_FALSE(button(window->toolbar(), "Delete selected files")->isEnabled());
  EXPECT_TRUE(open->isEnabled());
  presenter.state.selectedDrive.clear();
  window->refresh();
  EXPECT_FALSE(button(window->toolbar(), "Import")->isEnabled());
}

TEST_F(BrowserWindowViewTest, TheSortMenuStoresTheChosenKey) {
  QMenu* menu = window->toolbar().openSortMenu();
  ASSERT_NE(menu, nullptr);
  // Checkable actions are listed in menu order with a star on the checked ones, so one comparison
  // covers labels, order and state.
  QStringList keys;
  for (QAction* action : menu->actions())
    if (action->isCheckable()) keys << action->text() + (action->isChecked() ? "*" : "");
  EXPECT_EQ(keys, (QStringList{"Name*", "Type", "Date modified", "Size", "Ascending*",
                               "Folders on top*"}));
  for (QAction* action : menu->actions())
    if (action->text() == "Size") action->trigger();
  // The state keeps the menu's label itself as the sort key, so changing a label changes the
  // stored value too.
  EXPECT_EQ(presenter.state.sort, "Size");
}

TEST_F(BrowserWindowViewTest, CtrlBackspaceAsksFirstAndCancelDeletesNothing) {
  presenter.state.selection = {{"/a.txt", "/c.txt"}, "/a.txt"};
  window->refresh();
  // The key press may only open the question; the delete has to wait for an answer.
  QTest::keyClick(window.get(), Qt::Key_Backspace, Qt::ControlModifier);
  DeleteConfirmation* question = window->deleteQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->question(), "Delete 2 items?");
  EXPECT_EQ(question->detail(), "This removes them from the drive.");
  EXPECT_EQ(question->parentWidget(), window.get());
  // Window modality blocks the browser window behind the question and leaves other windows usable.
  EXPECT_EQ(question->windowModality(), Qt::WindowModal);
  // While it is open no further shortcut acts; Return takes the default, "Cancel".
  QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(question, Qt::Key_Return);
  // Lets the dismissed question finish closing before the button asks a second time.
  QApplication::processEvents();
  EXPECT_EQ(std::count(presenter.calls.begin(), presenter.calls.end(), "deleteSelected"), 0);
  EXPECT_EQ(std::count(presenter.calls.begin(), presenter.calls.end(), "selectAll"), 0);

  // The trash button asks the same; "Delete" deletes.
  button(window->toolbar(), "Delete selected files")->click();
  question = window->deleteQuestion();
  ASSERT_NE(question, nullptr);
  question->deleteButton().click();
  // Exactly one call in the whole test: the cancelled round added none.
  EXPECT_EQ(std::count(presenter.calls.begin(), presenter.calls.end(), "deleteSelected"), 1);
}

TEST_F(BrowserWindowViewTest, OneSelectedEntryIsNamedInTheQuestion) {
  presenter.state.selection = BrowserSelection::of({"/b.txt"});
  window->refresh();
  // Ctrl+Delete is a second way to the same question, beside Ctrl+Backspace above.
  QTest::keyClick(window.get(), Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_NE(window->deleteQuestion(), nullptr);
  // For a single entry the text uses the name without its leading slash, and the detail changes
  // from "them" to "the file".
  EXPECT_EQ(window->deleteQuestion()->question(), "Delete “b.txt”?");
  EXPECT_EQ(window->deleteQuestion()->detail(), "This removes the file from the drive.");
}

}  // namespace
}  // namespace varnex
