/*
 * Builds a drive's menu from two flags: `mounted` chooses between Eject and Mount, and the
 * connection enables everything but Eject. The list has seven items in every case.
 */
#include "VarnexKessa/browser/LocationMenuItems.h"

#include "VarnexKessa/app/LinuxTexts.h"

namespace varnex {

std::vector<LocationMenuItem> LocationMenuItems::of(bool mounted, bool canBrowseFiles) {
  const bool can = canBrowseFiles;
  // The terminal and the path need a mount as well as a connection; without one they are disabled,
  // not left out, so the items keep their places.
  std::vector<LocationMenuItem> items = {
      {LocationMenuAction::open, "Open", "arrow.up.right.square", can},
      {LocationMenuAction::showInFileManager, std::string(LinuxTexts::kShowInFinder.onLinux),
       "folder", can},
      {LocationMenuAction::openTerminal, "Open in Terminal", "terminal", can && mounted},
      {LocationMenuAction::copyPath, "Copy path", "doc.on.clipboard", can && mounted},
      {LocationMenuAction::rename, "Rename…", "pencil", can, true},
  };
  // Eject stays possible without a connection: it only releases the mount.
  if (mounted)
    items.push_back({LocationMenuAction::eject, "Eject", "eject", true, true});
  else
    items.push_back({LocationMenuAction::mount, "Mount", "externaldrive", can, true});
  items.push_back({LocationMenuAction::deleteDrive, "Delete drive…", "trash", can, true, true});
  return items;
}

}  // namespace varnex
