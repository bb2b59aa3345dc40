/*
 * Supplies the fixed rows of the app and edit menus, each row pairing a text with an action and a
 * shortcut text. The lists are the same on each call; whether a row can be used or is present is
 * decided apart, by two tests on its action.
 */
#include "VarnexKessa/shell/launcher/logic/MainMenuModel.h"

#include "VarnexKessa/shell/LinuxTexts.h"

namespace varnex {

std::vector<MenuItem> MainMenuModel::appMenu() {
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

std::vector<MenuItem> MainMenuModel::editMenu() {
  return {
      {"Undo", MenuAction::undo, "Ctrl+Z"},
      {"Cut", MenuAction::cut, "Ctrl+X"},
      {"Copy", MenuAction::copy, "Ctrl+C"},
      {"Paste", MenuAction::paste, "Ctrl+V"},
      {"Select All", MenuAction::selectAll, "Ctrl+A"},
  };
}

// An update check needs the flag; other actions ignore it, so with false quit still gives true.
bool MainMenuModel::enabled(MenuAction action, bool canCheckForUpdates) {
  return action != MenuAction::checkForUpdates || canCheckForUpdates;
}

bool MainMenuModel::shown(MenuAction action, bool offersUpdates) {
  return action != MenuAction::checkForUpdates || offersUpdates;
}

}  // namespace varnex
