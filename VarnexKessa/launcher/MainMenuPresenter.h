// The app's main menu as data: the app menu's items with their shortcuts, the Edit menu's, and
// the rule that enables them. The Qt menu bar is built from it. Immutable; safe for concurrent
// use.
#pragma once

#include <string_view>
#include <vector>

namespace varnex {

enum class MenuAction {
  none,  // a separator
  openWorkspace,
  showSearch,
  showStatus,
  showSettings,
  checkForUpdates,
  quit,
  undo,
  cut,
  copy,
  paste,
  selectAll,
};

struct MenuItem {
  std::string_view title;  // empty for a separator
  MenuAction action = MenuAction::none;
  std::string_view shortcut;  // a QKeySequence text; empty: none
};

class MainMenuPresenter {
 public:
  // "Varnex Kessa": open, search (Ctrl+K), the status panel, settings (Ctrl+,), updates, quit
  // (Ctrl+Q), with separators. The status panel's item is the way to the panel on a desktop
  // without a tray.
  static std::vector<MenuItem> appMenu();
  // "Edit": undo, cut, copy, paste, select all, for the focused field (no redo).
  static std::vector<MenuItem> editMenu();
  // Every item is enabled except "Check for Updates…" while the updater cannot check.
  static bool enabled(MenuAction action, bool canCheckForUpdates);
  // Every item is shown except "Check for Updates…" in a copy the app does not update.
  static bool shown(MenuAction action, bool offersUpdates);
};

}  // namespace varnex
