/*
 * Fills a menu bar from the presenter's item tables and finds actions in it by title. Each
 * app-menu action keeps its MenuAction as an integer in its data, which is read back when the menu
 * is about to show to decide whether the item is enabled and visible. Edit actions carry no such
 * data and pick their target field only when triggered.
 */
#include "VarnexKessa/launcher/view/MainMenu.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>

namespace varnex {

namespace {

// The Edit items go to the focused field, as the platform's own editing keys would.
void edit(MenuAction action) {
  // The cast gives null when nothing has focus or the focused widget is not a line edit, and the
  // item then does nothing.
  auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  if (!field) return;
  switch (action) {
    case MenuAction::undo:
      field->undo();
      break;
    case MenuAction::cut:
      field->cut();
      break;
    case MenuAction::copy:
      field->copy();
      break;
    case MenuAction::paste:
      field->paste();
      break;
    case MenuAction::selectAll:
      field->selectAll();
      break;
    default:
      break;
  }
}

}  // namespace

// Each connection copies its handler, so the map need not outlive this call. An item without a
// handler is still added.
void MainMenu::build(QMenuBar& bar, Handlers handlers, std::function<bool()> canCheck,
                     std::function<bool()> offersUpdates) {
  QMenu* app = bar.addMenu("Varnex Kessa");
  for (const MenuItem& item : MainMenuPresenter::appMenu()) {
    if (item.action == MenuAction::none) {
      app->addSeparator();
      continue;
    }
    QAction* action = app->addAction(QString::fromUtf8(item.title.data(), item.title.size()));
    action->setData(static_cast<int>(item.action));
    if (!item.shortcut.empty()) {
      action->setShortcut(
          QKeySequence(QString::fromUtf8(item.shortcut.data(), item.shortcut.size())));
      // Qt's default context would limit the shortcut to the menu bar's own window.
      action->setShortcutContext(Qt::ApplicationShortcut);
    }
    const auto handler = handlers.find(item.action);
    if (handler != handlers.end())
      QObject::connect(action, &QAction::triggered, action, [run = handler->second] {
        if (run) run();
      });
  }
  QObject::connect(app, &QMenu::aboutToShow, app, [app, canCheck, offersUpdates] {
    for (QAction* action : app->actions()) {
      if (action->isSeparator()) continue;
      const auto which = static_cast<MenuAction>(action->data().toInt());
      // An empty canCheck counts as false. Both callbacks run again for every item that is not a
      // separator.
      action->setEnabled(MainMenuPresenter::enabled(which, canCheck && canCheck()));
      // The separator left beside a hidden item collapses with its neighbour.
      action->setVisible(MainMenuPresenter::shown(which, !offersUpdates || offersUpdates()));
    }
  });
  QMenu* editing = bar.addMenu("Edit");
  for (const MenuItem& item : MainMenuPresenter::editMenu()) {
    QAction* action = editing->addAction(QString::fromUtf8(item.title.data(), item.title.size()));
    action->setShortcut(
        QKeySequence(QString::fromUtf8(item.shortcut.data(), item.shortcut.size())));
    QObject::connect(action, &QAction::triggered, action, [which = item.action] { edit(which); });
  }
}

// Looks one level deep for an exact match of the text and returns the first in bar order, even if
// hidden or disabled.
QAction* MainMenu::find(QMenuBar& bar, const QString& title) {
  for (QAction* top : bar.actions())
    if (QMenu* menu = top->menu())
      for (QAction* action : menu->actions())
        if (action->text() == title) return action;
  return nullptr;
}

}  // namespace varnex
