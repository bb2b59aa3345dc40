/*
 * Supplies the app and edit menus as fixed lists of title, action and shortcut, plus two rules
 * that single out the update check. Rows without title or action divide the app menu into groups.
 */
#include "VarnexKessa/launcher/MainMenuPresenter.h"

#include "VarnexKessa/app/LinuxTexts.h"

namespace varnex {

std::vector<MenuItem> MainMenuPresenter::appMenu() {
  return {
      {"Open Kessa", MenuAction::openWorkspace, ""},
      {"Search Kessa", MenuAction::showSearch, "Ctrl+K"},
      {LinuxTexts::kShowStatusPanel.onLinux, MenuAction::showStatus, ""},
      {"Settings\u2026", MenuAction::showSettings, "Ctrl+,"},
      {"", MenuAction::none, ""},
      {"Check for Updates\u2026", MenuAction::checkForUpdates, ""},
      {"", MenuAction::none, ""},
      {"Quit Varnex Kessa", MenuAction::quit, "Ctrl+Q"},
  };
}

std::vector<MenuItem> MainMenuPresenter::editMenu() {
  return {
      {"Undo", MenuAction::undo, "Ctrl+Z"},
      {"Cut", MenuAction::cut, "Ctrl+X"},
      {"Copy", MenuAction::copy, "Ctrl+C"},
      {"Paste", MenuAction::paste, "Ctrl+V"},
      {"Select All", MenuAction::selectAll, "Ctrl+A"},
  };
}

// The flag matters to the update check alone: with false, quit stays enabled.
bool MainMenuPresenter::enabled(MenuAction action, bool canCheckForUpdates) {
  return action != MenuAction::checkForUpdates || canCheckForUpdates;
}

// Separate from enabled(), so the update item can be visible yet disabled.
bool MainMenuPresenter::shown(MenuAction action, bool offersUpdates) {
  return action != MenuAction::checkForUpdates || offersUpdates;
}

}  // namespace varnex
