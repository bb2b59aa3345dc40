// The items of a drive's location menu, in order, with their symbols and enabled states, for the
// drive's mount state and the connection when the menu is built. Qt-free, so a test reads the
// list without a display; the sidebar turns it into a QMenu. Stateless; safe for concurrent use.
#pragma once

#include <string>
#include <vector>

namespace varnex {

enum class LocationMenuAction {
  open,
  showInFileManager,
  openTerminal,
  copyPath,
  rename,
  eject,
  mount,
  deleteDrive,
};

struct LocationMenuItem {
  LocationMenuAction action;
  std::string title;
  std::string symbol;
  bool enabled = true;
  bool separatorBefore = false;
  bool destructive = false;

  friend bool operator==(const LocationMenuItem&, const LocationMenuItem&) = default;
};

class LocationMenuItems {
 public:
  static std::vector<LocationMenuItem> of(bool mounted, bool canBrowseFiles);
};

}  // namespace varnex
