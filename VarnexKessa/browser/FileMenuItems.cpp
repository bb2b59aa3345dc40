/*
 * Builds the menu from the entry and the state alone: a fixed head, then items that depend on the
 * entry's kind and its offline copy, and the delete item last. Busy downloads disable items rather
 * than remove them, so the order holds.
 */
#include "VarnexKessa/browser/FileMenuItems.h"

#include "VarnexKessa/app/LinuxTexts.h"

namespace varnex {

std::vector<FileMenuItem> FileMenuItems::of(const kessa::FileEntry& entry,
                                            const FileMenuState& state) {
  const bool folder = entry.isDirectory();
  const bool localOnly = entry.head && entry.head->starts_with("local:");
  const bool busy = state.downloadBusy;
  std::vector<FileMenuItem> items = {
      {FileMenuAction::open, "Open"},
      {FileMenuAction::showInFileManager, std::string(LinuxTexts::kShowInFinder.onLinux)},
      {FileMenuAction::rename, "Rename…", true, true},
      {FileMenuAction::moveTo, "Move to…"},
      {FileMenuAction::togglePin, state.pinned ? "Unpin" : "Pin"},
  };
  if (!folder) items.push_back({FileMenuAction::versionHistory, "Version history"});
  items.push_back({FileMenuAction::download, "Download…", !busy});
  if (state.offlineCopyCurrent) {
    // A file gets the update only when its copy differs from the listing; a folder gets it even
    // when the copy matches.
    if (folder || !*state.offlineCopyCurrent)
      items.push_back({FileMenuAction::updateOfflineCopy, "Update offline copy", !busy});
    items.push_back({FileMenuAction::removeOfflineCopy, "Remove offline copy", !busy});
  } else {
    items.push_back({FileMenuAction::keepOffline, "Keep available offline", !busy && !localOnly});
  }
  // With 3 selected and the clicked entry among them the title is "Delete 3 items"; a click
  // outside the selection gives "Delete".
  const bool many = state.entrySelected && state.selectedCount >= 2;
  items.push_back({FileMenuAction::deleteEntries,
                   many ? "Delete " + std::to_string(state.selectedCount) + " items" : "Delete",
                   !state.operation, true, true});
  return items;
}

}  // namespace varnex
