// What the browser's views need of the presenter (DriveBrowser, wired at the app's top level):
// one snapshot of the state they draw, read whole at each refresh, and the commands their
// controls run. The views keep no browser state of their own; the presenter calls the window's
// refresh() whenever its state or the model's changes. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/browser/BrowserSelection.h"
#include "VarnexKessa/browser/FileMenuItems.h"

namespace varnex {

// One drive of the sidebar.
struct SidebarDrive {
  std::string id;
  std::string name;
  bool mounted = false;
  std::string mountStatus;  // "Mounted", "Mounting…", "Not mounted", "Mount failed", …
};

// One part of the breadcrumb bar: the drive's name or a folder's own name, and the folder it
// shows when clicked; none for the folder on show.
struct BreadcrumbPart {
  std::string text;
  std::optional<std::string> target;
  bool operator==(const BreadcrumbPart&) const = default;
};

struct BrowserViewState {
  bool connected = false;  // canBrowseFiles: the model holds a connection
  std::vector<SidebarDrive> drives;
  std::string selectedDrive;                // empty when none
  std::optional<std::string> selectedName;  // the selected drive's name, when in the catalog
  std::string directory = "/";
  bool pinnedOnly = false;
  std::vector<kessa::FileEntry> visible;  // in display order
  BrowserSelection selection;
  bool loading = false;
  bool operation = false;
  bool choosingImport = false;
  int receivingDrops = 0;
  std::optional<std::string> error;
  bool grid = true;
  std::string sort = "Name";
  bool ascending = true;
  bool foldersFirst = true;
  // The sidebar's "Status" row, the status panel's place on a desktop without a tray.
  bool showsStatusPanel = false;
};

// The sort keys of the toolbar's menu, in its order.
inline const std::vector<std::string>& browserSortKeys() {
  static const std::vector<std::string> keys = {"Name", "Type", "Date modified", "Size"};
  return keys;
}

class BrowserViewPresenter {
 public:
  virtual ~BrowserViewPresenter() = default;

  virtual BrowserViewState viewState() const = 0;
  // The context menu's state of `entry` (pinned, offline copy, download busy, operation); the
  // file area fills in the selection fields.
  virtual FileMenuState menuState(const kessa::FileEntry& entry) const = 0;
  // Kept offline: whether the copy is current; none when not kept offline.
  virtual std::optional<bool> offlineCopy(const kessa::FileEntry& entry) const = 0;

  // The file area.
  virtual void setSelection(const BrowserSelection& selection) = 0;
  virtual void open(const kessa::FileEntry& entry) = 0;
  // Items 1 to 10 of the context menu (Delete comes through deleteSelected after confirming).
  virtual void fileMenu(FileMenuAction action, const kessa::FileEntry& entry) = 0;
  // After the window's confirmation.
  virtual void deleteSelected() = 0;
  virtual void openSelected() = 0;
  virtual void selectAll() = 0;

  // The sidebar and its location menu.
  virtual void togglePinnedOnly() = 0;
  virtual void newLocation() = 0;
  virtual void search() = 0;
  // The status panel, from the sidebar's "Status" row; nothing where it is not shown.
  virtual void showStatusPanel() {}
  virtual void showSettings() = 0;
  virtual void selectDrive(const std::string& id) = 0;
  virtual void showDriveInFileManager(const std::string& id) = 0;
  virtual void openTerminal(const std::string& id) = 0;
  virtual void copyPath(const std::string& id) = 0;
  virtual void renameDrive(const std::string& id) = 0;
  virtual void eject(const std::string& id) = 0;
  virtual void mount(const std::string& id) = 0;
  virtual void deleteDrive(const std::string& id) = 0;

  // The breadcrumbs and the toolbar.
  virtual void back() = 0;
  // Shows `directory` of the drive on show (a breadcrumb part's target), clearing the selection.
  virtual void openFolder(const std::string& directory) = 0;
  virtual void refresh() = 0;
  virtual void chooseUpload() = 0;
  virtual void newFolder() = 0;
  virtual void setSort(const std::string& key) = 0;
  virtual void setAscending(bool ascending) = 0;
  virtual void setFoldersFirst(bool foldersFirst) = 0;
  virtual void setGrid(bool grid) = 0;
  virtual void openInFileManager() = 0;
};

}  // namespace varnex
