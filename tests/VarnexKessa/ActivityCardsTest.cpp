// The browser's workspace at its default size, over the model's fixture connected to the service
// double, with its three activity cards on show and expanded (an upload and a finished one, a
// download, the import queue): the stack of cards stays under the toolbar, which keeps "Open in
// File Manager" on screen and clickable, and scrolls its cards within the room left, the import
// list then showing all its rows rather than scrolling inside the scrolling stack.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>

#include "VarnexKessa/browser/view/BrowserToolbar.h"
#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/panels/view/FileExportView.h"
#include "VarnexKessa/panels/view/FileSyncView.h"
#include "VarnexKessa/panels/view/ImportQueueView.h"
#include "tests/VarnexKessa/WorkspaceFixture.h"

namespace varnex::testing {
namespace {

using ActivityCardsTest = WorkspaceFixture;

TEST_F(ActivityCardsTest, TheExpandedCardsStayUnderTheToolbarAtTheDefaultSize) {
  ASSERT_NO_FATAL_FAILURE(openWorkspace());
  BrowserWindowView* window = window_;
  poseActivityCards();

  auto* uploads = window->findChild<FileSyncView*>();
  auto* download = window->findChild<FileExportView*>();
  auto* imports = window->findChild<ImportQueueView*>();
  ASSERT_TRUE(uploads && download && imports);
  QAbstractButton* open = nullptr;
  for (auto* button : window->toolbar().findChildren<QAbstractButton*>())
    if (button->text() == "Open in File Manager") open = button;
  ASSERT_NE(open, nullptr);
  ASSERT_TRUE(runUntil([&] {
    QApplication::processEvents();  // the layouts
    return uploads->isVisible() && download->isVisible() && imports->isVisible() &&
           open->isVisible() && uploads->presenter().state().expanded &&
           imports->presenter().state().expanded && imports->width() == 410;
  }));
  QApplication::processEvents();

  const auto inWindow = [&](const QWidget& part) {
    return QRect(part.mapTo(window, QPoint(0, 0)), part.size());
  };
  const QRect button = inWindow(*open);
  ASSERT_TRUE(window->rect().contains(button));
  QScrollArea* stack = &window->panelStack();
  const QRect shown = inWindow(*stack->viewport());
  const QRect toolbar = inWindow(window->toolbar());
  EXPECT_GE(shown.top(), toolbar.bottom()) << "the stack reaches over the toolbar";
  for (QWidget* card : {static_cast<QWidget*>(uploads), static_cast<QWidget*>(download),
                        static_cast<QWidget*>(imports)}) {
    SCOPED_TRACE(card->metaObject()->className());
    EXPECT_FALSE(inWindow(*card).intersected(shown).intersects(button));
  }
  // Nothing lies over the button: a click at its centre reaches it.
  QWidget* under = window->childAt(window->mapFromGlobal(open->mapToGlobal(open->rect().center())));
  EXPECT_TRUE(under == open || open->isAncestorOf(under));

  // The cards too tall for the room scroll within it, down to the last one.
  QScrollBar* bar = stack->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_LT(inWindow(*uploads).top(), shown.top() + 22 + 1);
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  EXPECT_LE(inWindow(*imports).bottom(), shown.bottom());
  EXPECT_TRUE(shown.contains(inWindow(*imports)));
  // One scroll serves: while the stack scrolls, the import list shows every row, its own bar
  // off, though its rows are taller than the most it shows alone (below).
  QListView& list = imports->list();
  EXPECT_EQ(list.verticalScrollBar()->maximum(), 0);
  EXPECT_GT(list.height(), ImportQueuePresenter::kListHeight);

  // With room for every card, the stack does not scroll and the list is bounded again.
  workspace_->resize(1120, 1400);
  ASSERT_TRUE(runUntil([&] {
    QApplication::processEvents();
    return !stack->verticalScrollBar()->isVisible() &&
           list.height() == ImportQueuePresenter::kListHeight;
  }));
  EXPECT_GT(list.verticalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace varnex::testing
