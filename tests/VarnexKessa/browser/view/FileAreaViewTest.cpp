// The file area driven offscreen with QTest: clicks with Ctrl and Shift, the rubber band from the
// background and from a tile, its modifiers, double clicks, the context menu's delete, which
// cells ask for previews, and the grid's geometry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "VarnexKessa/browser/view/FileAreaView.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"

namespace varnex {
namespace {

using testing::entry;

// Sends mouse and menu events to a FileAreaView of eight tiles and compares the selection, the
// rubber band and the reported actions; later tests check the layout arithmetic and the preview
// requests without this fixture. The view keeps its own selection and reports changes through
// callbacks, which SetUp records in three lists. Tile positions come from view->layout(), so the
// tests aim at indices and not at fixed pixels. A drag is a press, one or more move() calls and a
// release, in that order.
class FileAreaViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::browserApp();
    FileAreaActions actions;
    actions.select = [this](const BrowserSelection& s) { reported.push_back(s); };
    actions.open = [this](const kessa::FileEntry& e) { opened.push_back(e.path); };
    actions.menu = [this](FileMenuAction a, const kessa::FileEntry& e) {
      chosen.emplace_back(a, e.path);
    };
    view = std::make_unique<FileAreaView>(std::move(actions), PreviewSource{});
    std::vector<kessa::FileEntry> entries;
    // Index 0 is /a.txt and index 7 is /h.txt, which is how the tests' centre(n) calls are to be
    // read.
    for (char c = 'a'; c <= 'h'; ++c) entries.push_back(entry(std::string("/") + c + ".txt"));
    view->setEntries(entries);
    // Four columns of 141 at 600 wide: /a.txt to /d.txt, then /e.txt to /h.txt.
    view->resize(600, view->heightForWidth(600));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }

  QPoint centre(std::size_t index) const { return view->layout().frame(index).center().toPoint(); }
  void move(QPoint to, Qt::KeyboardModifiers modifiers = {}) {
    // A move names no button of its own but reports the left one as held, which is what makes it a
    // drag.
    QMouseEvent event(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                      modifiers);
    QApplication::sendEvent(view.get(), &event);
  }
  void contextMenuAt(QPoint at) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
    QApplication::sendEvent(view.get(), &event);
  }
  // Turns short names into entry ids: "b" becomes "/b.txt".
  std::set<std::string> ids(std::initializer_list<const char*> names) {
    std::set<std::string> all;
    for (const char* name : names) all.insert(std::string("/") + name + ".txt");
    return all;
  }

  std::unique_ptr<FileAreaView> view;
  std::vector<BrowserSelection> reported;
  std::vector<std::string> opened;
  std::vector<std::pair<FileMenuAction, std::string>> chosen;
};

TEST_F(FileAreaViewTest, ClicksSelectToggleAndRangeAndTheBackgroundClears) {
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(1));
  EXPECT_EQ(view->selection(), (BrowserSelection{ids({"b"}), "/b.txt"}));
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ControlModifier, centre(3));
  // The Ctrl click also moves the anchor to /d.txt, which the Shift click below starts from.
  EXPECT_EQ(view->selection().ids, ids({"b", "d"}));
  // Shift from the anchor /d.txt across the row break to /f.txt.
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ShiftModifier, centre(5));
  EXPECT_EQ(view->selection(), (BrowserSelection{ids({"d", "e", "f"}), "/d.txt"}));
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, centre(0));
  // The range from the anchor /d.txt back to /a.txt is added to d, e and f, giving a to f. Shift
  // alone would have replaced them.
  EXPECT_EQ(view->selection().ids, ids({"a", "b", "c", "d", "e", "f"}));
  ASSERT_FALSE(reported.empty());
  // The callback must have been given the same selection that the view holds.
  EXPECT_EQ(reported.back(), view->selection());
  // The gap between two tiles is background.
  const QRectF first = view->layout().frame(0);
  // Columns are 12 apart, so 6 px past the first tile's right edge is the middle of the gap.
  QTest::mouseClick(
      view.get(), Qt::LeftButton, {},
      QPoint(static_cast<int>(first.right()) + 6, static_cast<int>(first.center().y())));
  EXPECT_EQ(view->selection(), BrowserSelection{});
}

TEST_F(FileAreaViewTest, AShiftClickWithAnAnchorNotOnShowActsAsAPlainClick) {
  // The anchor names an entry that is not in the view, so there is no index to start a range from.
  view->setSelection({ids({"z"}), "/z.txt"});
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ShiftModifier, centre(2));
  EXPECT_EQ(view->selection(), (BrowserSelection{ids({"c"}), "/c.txt"}));
}

TEST_F(FileAreaViewTest, ADragFromTheBackgroundSelectsExactlyTheTilesItCrosses) {
  view->setSelection({ids({"h"}), "/h.txt"});
  // The start point lies between the rows, 7 px below the first tile, so the press hits the
  // background.
  const QRectF tile = view->layout().frame(0);
  // From the gap under /a.txt up and right into /c.txt: /a, /b and /c.
  const QPoint start(static_cast<int>(tile.left()) + 20, static_cast<int>(tile.bottom()) + 7);
  QTest::mousePress(view.get(), Qt::LeftButton, {}, start);
  move(start + QPoint(2, -1));  // under the threshold: nothing yet
  EXPECT_FALSE(view->marquee());
  EXPECT_EQ(view->selection().ids, ids({"h"}));
  // Ends 20 px above the third tile's centre. The band rises from the gap, so it crosses three
  // tiles of the first row and none of the second.
  const QPoint end = centre(2) - QPoint(0, 20);
  move(end);
  ASSERT_TRUE(view->marquee());
  // Dragging upwards gives a rectangle of negative height, so it is normalized before the
  // comparison.
  EXPECT_EQ(*view->marquee(), QRectF(start, end).normalized());
  EXPECT_EQ(view->selection().ids, ids({"a", "b", "c"}));
  // Shrinking back over /a.txt alone drops the others.
  move(QPoint(static_cast<int>(tile.center().x()), end.y()));
  // The selection is worked out anew from the current band on each move, so tiles it has left drop
  // out again.
  EXPECT_EQ(view->selection().ids, ids({"a"}));
  move(end);
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, end);
  EXPECT_FALSE(view->marquee());
  EXPECT_EQ(view->selection().ids, ids({"a", "b", "c"}));
  // A marquee replaces the ids but leaves the anchor, even though /h.txt itself is no longer
  // selected.
  EXPECT_EQ(view->selection().anchor, "/h.txt");
}

TEST_F(FileAreaViewTest, ADragFromATileDrawsNoMarqueeAndLeavesTheSelection) {
  view->setSelection({ids({"h"}), "/h.txt"});
  QTest::mousePress(view.get(), Qt::LeftButton, {}, centre(0));
  move(centre(2));
  EXPECT_FALSE(view->marquee());
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centre(2));
  // Neither the press on /a.txt nor the release over /c.txt counts as a click.
  EXPECT_EQ(view->selection(), (BrowserSelection{ids({"h"}), "/h.txt"}));
}

TEST_F(FileAreaViewTest, CtrlHeldAtTheFirstMoveKeepsTheEarlierSelection) {
  view->setSelection({ids({"h"}), "/h.txt"});
  const QRectF tile = view->layout().frame(0);
  const QPoint start(static_cast<int>(tile.left()) + 20, static_cast<int>(tile.bottom()) + 7);
  // The press carries no modifier; what decides is the state at the first move.
  QTest::mousePress(view.get(), Qt::LeftButton, {}, start);
  move(centre(1) - QPoint(0, 20), Qt::ControlModifier);
  // The band covers a and b, and h stays from before.
  EXPECT_EQ(view->selection().ids, ids({"a", "b", "h"}));
  // Releasing Ctrl during the drag changes nothing.
  move(centre(2) - QPoint(0, 20));
  // The mode and the earlier ids are held for the whole drag, so h remains while the band grows to
  // c.
  EXPECT_EQ(view->selection().ids, ids({"a", "b", "c", "h"}));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centre(2));
  // Without Ctrl at the first move the next marquee replaces.
  QTest::mousePress(view.get(), Qt::LeftButton, {}, start);
  move(centre(0) - QPoint(0, 20), Qt::NoModifier);
  // The four entries left from the first drag are dropped, so the mode does not carry over to the
  // next one.
  EXPECT_EQ(view->selection().ids, ids({"a"}));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centre(0));
}

TEST_F(FileAreaViewTest, WhileCellsAreDraggedOutTheBackgroundDrawsNoMarquee) {
  view->setDraggingFiles(true);
  const QRectF tile = view->layout().frame(0);
  const QPoint start(static_cast<int>(tile.left()) + 20, static_cast<int>(tile.bottom()) + 7);
  QTest::mousePress(view.get(), Qt::LeftButton, {}, start);
  move(centre(2));
  EXPECT_FALSE(view->marquee());
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centre(2));
  // The press and release do not count as a click on the tile under the release point either.
  EXPECT_EQ(view->selection(), BrowserSelection{});
}

TEST_F(FileAreaViewTest, ADoubleClickSelectsTheEntryAloneAndOpensIt) {
  view->setSelection({ids({"a", "b"}), "/a.txt"});
  QTest::mouseDClick(view.get(), Qt::LeftButton, {}, centre(6));
  EXPECT_EQ(view->selection(), (BrowserSelection{ids({"g"}), "/g.txt"}));
  // Comparing the whole list also proves that the clicks making up the double click open the entry
  // just once.
  EXPECT_EQ(opened, std::vector<std::string>{"/g.txt"});
}

TEST_F(FileAreaViewTest, TheMenuDeletesTheSelectionItBelongsToOrTheEntryAlone) {
  view->setSelection({ids({"a", "b", "c"}), "/a.txt"});
  contextMenuAt(centre(1));
  ASSERT_NE(view->openMenu(), nullptr);
  // Delete is taken as the menu's last action and Open as its first, so these checks depend on the
  // menu's order.
  QAction* remove = view->openMenu()->actions().back();
  EXPECT_EQ(remove->text(), "Delete 3 items");
  remove->trigger();
  EXPECT_EQ(view->selection().ids, ids({"a", "b", "c"}));
  ASSERT_EQ(chosen.size(), 1u);
  // The callback gets only the clicked entry, once. The other two are left to whoever holds the
  // selection, which is why it has to stay unchanged.
  EXPECT_EQ(chosen[0], std::make_pair(FileMenuAction::deleteEntries, std::string("/b.txt")));

  contextMenuAt(centre(5));
  remove = view->openMenu()->actions().back();
  EXPECT_EQ(remove->text(), "Delete");
  remove->trigger();
  // /f.txt was outside the selection, so choosing Delete first makes it the whole selection; a, b
  // and c are then not affected.
  EXPECT_EQ(view->selection(), (BrowserSelection{ids({"f"}), "/f.txt"}));
  // Items other than Delete leave the selection as it is.
  contextMenuAt(centre(0));
  view->openMenu()->actions().front()->trigger();
  EXPECT_EQ(chosen.back(), std::make_pair(FileMenuAction::open, std::string("/a.txt")));
  EXPECT_EQ(view->selection(), (BrowserSelection{ids({"f"}), "/f.txt"}));
  // Over the background no menu opens.
  view->openMenu()->close();
  // The closed menu is deleted later through a posted event. Sending that event now makes
  // openMenu() null, so the next check cannot see the old menu.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(view->openMenu(), nullptr);
  contextMenuAt(QPoint(590, view->height() - 2));
  EXPECT_EQ(view->openMenu(), nullptr);
}

TEST(FileAreaLayoutTest, AdaptiveColumnsShareTheWidthBetweenTheirBounds) {
  // The most columns of at least 136 that fit; one column narrower than that fits the width.
  struct Case {
    double width;
    int columns;
    double cell;
  };
  // With gaps of 12, the column count is (width + 12) / 148 rounded down, and at least 1. For 600
  // that is 4, and (600 - 36) / 4 leaves 141 per cell. At 250 only one column fits and its cell
  // stops at the upper bound of 180; at 100 it shrinks to the width.
  const Case cases[] = {
      {600, 4, 141}, {1000, 6, 940.0 / 6}, {2000, 13, 1856.0 / 13}, {250, 1, 180}, {100, 1, 100}};
  for (const Case& c : cases) {
    const FileAreaLayout layout(true, c.width, 40, 16, 14);
    EXPECT_EQ(layout.columns(), c.columns) << c.width;
    EXPECT_DOUBLE_EQ(layout.cellSize().width(), c.cell) << c.width;
    // Columns 12 apart, rows 14 apart, leading-aligned.
    EXPECT_DOUBLE_EQ(layout.frame(1 % c.columns).left(), c.columns > 1 ? c.cell + 12 : 0);
    // Index c.columns is the first cell of the second row.
    EXPECT_DOUBLE_EQ(layout.frame(c.columns).top(), layout.cellSize().height() + 14);
  }
  const FileAreaLayout list(false, 800, 3, 16, 14);
  // The header is 22 high and followed by a gap of 2, so rows start at 24. Each is 38 high with 2
  // between, which puts the second at 24 + 38 + 2 = 64.
  EXPECT_EQ(list.header(), QRectF(0, 0, 800, 22));
  EXPECT_EQ(list.frame(0), QRectF(0, 24, 800, 38));
  EXPECT_EQ(list.frame(1).top(), 64);
  // 23 falls in the gap under the header, while 61 is still inside the first row, which ends at
  // 62.
  EXPECT_EQ(list.indexAt({400, 23}), std::nullopt);
  EXPECT_EQ(list.indexAt({400, 61}), std::optional<std::size_t>(0));
  // The end index is exclusive: 60 touches row 0 and 70 touches row 1, giving 0 up to but not
  // including 2.
  EXPECT_EQ(list.indicesBetween(60, 70), (std::pair<std::size_t, std::size_t>(0, 2)));
}

// A preview source that records what it was asked and which requests are still held.
struct RecordingPreviews {
  // Stands for one running request: it is held from construction until its owner destroys it, and
  // destroying it is the cancellation.
  struct Ticket : PreviewTicket {
    Ticket(RecordingPreviews& owner, std::string path) : owner(owner), path(std::move(path)) {
      // The member is needed here, as the parameter of the same name has already been moved from.
      owner.held.insert(this->path);
    }
    // Erasing by key removes each equal path, so an old ticket has to go before its successor is
    // made, or the new one would vanish from the record as well.
    ~Ticket() override { owner.held.erase(path); }
    RecordingPreviews& owner;
    std::string path;
  };
  PreviewSource source() {
    // Nothing is answered here. The delivery is stored so that a test decides when, and whether,
    // the image arrives; a new request for the same path replaces the stored one.
    return [this](const kessa::FileEntry& e, PreviewDelivery deliver) {
      asked.push_back(e);
      pending[e.path] = std::move(deliver);
      return std::make_unique<Ticket>(*this, e.path);
    };
  }
  std::vector<kessa::FileEntry> asked;
  std::multiset<std::string> held;
  std::map<std::string, PreviewDelivery> pending;
};

TEST(FileAreaPreviewTest, OnlyCellsOnScreenAskAndCellsScrolledAwayAreCancelled) {
  testing::browserApp();
  RecordingPreviews previews;
  auto* view = new FileAreaView({}, previews.source());
  std::vector<kessa::FileEntry> entries;
  for (int i = 0; i < 400; ++i) entries.push_back(entry("/f" + std::to_string(i) + ".png"));
  view->setEntries(entries);
  QScrollArea scroll;
  scroll.setWidgetResizable(true);
  // The scroll area takes ownership of the view. It is declared after previews, so the tickets are
  // released while the recorder still exists.
  scroll.setWidget(view);
  scroll.resize(620, 400);
  scroll.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
  QApplication::processEvents();
  ASSERT_FALSE(previews.asked.empty());
  // A few rows of four, not 400.
  EXPECT_LE(previews.asked.size(), 16u);
  EXPECT_TRUE(previews.held.contains("/f0.png"));
  scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
  // Paints immediately, so the requests match the new scroll position when they are checked.
  view->repaint();
  EXPECT_FALSE(previews.held.contains("/f0.png"));
  EXPECT_TRUE(previews.held.contains("/f399.png"));
  EXPECT_LE(previews.held.size(), 16u);
}

TEST(FileAreaPreviewTest, AChangedEntryAsksAgainAndTheOldResultIsDropped) {
  RecordingPreviews previews;
  int changes = 0;
  FileThumbnails thumbnails(previews.source(), [&] { ++changes; });
  kessa::FileEntry photo = entry("/p.png");
  EXPECT_TRUE(thumbnails.preview(photo, QSize(8, 8), 1).isNull());
  // Copied now, because the second request overwrites this entry in pending.
  PreviewDelivery late = previews.pending["/p.png"];
  // Path and size stay the same; the new head alone has to make the stored request out of date.
  photo.head = "h2";
  EXPECT_TRUE(thumbnails.preview(photo, QSize(8, 8), 1).isNull());
  ASSERT_EQ(previews.asked.size(), 2u);
  EXPECT_EQ(previews.held.count("/p.png"), 1u);  // the first request was cancelled
  // The pixels are never set, as only sizes are compared. The different sizes tell the two images
  // apart.
  QImage old(8, 8, QImage::Format_RGB32), fresh(4, 4, QImage::Format_RGB32);
  late(old);
  EXPECT_TRUE(thumbnails.preview(photo, QSize(8, 8), 1).isNull());
  // A dropped result must not announce a change either.
  EXPECT_EQ(changes, 0);
  previews.pending["/p.png"](fresh);
  // The 4 by 4 image is scaled up to fill the 8 by 8 space.
  EXPECT_EQ(thumbnails.preview(photo, QSize(8, 8), 1).size(), QSize(8, 8));
  // Fitted into the space asked, its aspect kept.
  EXPECT_EQ(thumbnails.preview(photo, QSize(6, 3), 2).size(), QSize(3, 3));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(previews.asked.size(), 2u);  // answered from the cell, not asked again
}

}  // namespace
}  // namespace varnex
