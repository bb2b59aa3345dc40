// The app's menu bar on the workspace window, built from MainMenuPresenter: the app menu's actions
// call the handlers given, with application-wide shortcuts (Ctrl+K, Ctrl+, and Ctrl+Q work from
// every window of the app), and "Check for Updates…" is shown by `offersUpdates` and enabled by
// `canCheck` each time the menu opens; the Edit menu acts on the focused text field. Main thread
// only.
#pragma once

#include <QAction>
#include <QMenuBar>
#include <functional>
#include <map>

#include "VarnexKessa/launcher/MainMenuPresenter.h"

namespace varnex {

class MainMenu {
 public:
  using Handlers = std::map<MenuAction, std::function<void()>>;

  // Fills `bar` (usually the workspace window's); the actions belong to it.
  // An empty `offersUpdates` shows the item.
  static void build(QMenuBar& bar, Handlers handlers, std::function<bool()> canCheck,
                    std::function<bool()> offersUpdates = {});
  // The action of `bar` titled `title`; none when there is none.
  static QAction* find(QMenuBar& bar, const QString& title);
};

}  // namespace varnex
