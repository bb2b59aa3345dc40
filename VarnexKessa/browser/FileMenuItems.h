// The items of a file cell's context menu, in order, with their titles and enabled states, for
// the state of the moment the menu opens. Qt-free, so a test reads the list without a display;
// FileAreaView turns it into a QMenu. Stateless; safe for concurrent use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"

namespace varnex {

enum class FileMenuAction {
  open,
  showInFileManager,
  rename,
  moveTo,
  togglePin,
  versionHistory,
  download,
  updateOfflineCopy,
  removeOfflineCopy,
  keepOffline,
  deleteEntries,
};

struct FileMenuItem {
  FileMenuAction action;
  std::string title;
  bool enabled = true;
  bool separatorBefore = false;  // a divider goes above this item
  bool destructive = false;

  friend bool operator==(const FileMenuItem&, const FileMenuItem&) = default;
};

// What the menu depends on besides the entry.
struct FileMenuState {
  bool entrySelected = false;     // the clicked entry is in the selection
  std::size_t selectedCount = 0;  // selected entries on show
  bool pinned = false;            // its pin key is pinned
  // Whether the entry is kept offline, and then whether the copy matches the listing.
  std::optional<bool> offlineCopyCurrent = std::nullopt;
  bool downloadBusy = false;  // a download panel is open or a download runs
  bool operation = false;     // a delete runs
};

class FileMenuItems {
 public:
  static std::vector<FileMenuItem> of(const kessa::FileEntry& entry, const FileMenuState& state);
};

}  // namespace varnex
