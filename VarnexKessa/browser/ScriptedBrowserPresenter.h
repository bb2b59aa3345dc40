// A presenter over a state its owner sets, for the screenshot program and the views' tests: it
// applies the selection, select-all, the pinned filter and the layout and sort settings to that
// state, records the name of every command it receives, and calls `changed` after each. Nothing
// is listed, mounted or deleted. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VarnexKessa/browser/BrowserViewPresenter.h"

namespace varnex {

class ScriptedBrowserPresenter : public BrowserViewPresenter {
 public:
  BrowserViewState state;
  std::set<std::string> pinnedIds;            // entries shown as pinned
  std::map<std::string, bool> offlineCopies;  // id → copy current
  std::vector<std::string> calls;             // "deleteSelected", "selectDrive d1", …
  std::function<void()> changed;

  BrowserViewState viewState() const override { return state; }
  FileMenuState menuState(const kessa::FileEntry& entry) const override;
  std::optional<bool> offlineCopy(const kessa::FileEntry& entry) const override;

  void setSelection(const BrowserSelection& selection) override;
  void open(const kessa::FileEntry& entry) override { record("open " + entry.path); }
  void fileMenu(FileMenuAction action, const kessa::FileEntry& entry) override;
  void deleteSelected() override { record("deleteSelected"); }
  void openSelected() override { record("openSelected"); }
  void selectAll() override;

  void togglePinnedOnly() override;
  void newLocation() override { record("newLocation"); }
  void search() override { record("search"); }
  void showSettings() override { record("showSettings"); }
  void selectDrive(const std::string& id) override { record("selectDrive " + id); }
  void showDriveInFileManager(const std::string& id) override {
    record("showDriveInFileManager " + id);
  }
  void openTerminal(const std::string& id) override { record("openTerminal " + id); }
  void copyPath(const std::string& id) override { record("copyPath " + id); }
  void renameDrive(const std::string& id) override { record("renameDrive " + id); }
  void eject(const std::string& id) override { record("eject " + id); }
  void mount(const std::string& id) override { record("mount " + id); }
  void deleteDrive(const std::string& id) override { record("deleteDrive " + id); }

  void back() override { record("back"); }
  void openFolder(const std::string& directory) override { record("openFolder " + directory); }
  void refresh() override { record("refresh"); }
  void chooseUpload() override { record("chooseUpload"); }
  void newFolder() override { record("newFolder"); }
  void setSort(const std::string& key) override;
  void setAscending(bool ascending) override;
  void setFoldersFirst(bool foldersFirst) override;
  void setGrid(bool grid) override;
  void openInFileManager() override { record("openInFileManager"); }

 private:
  void record(std::string call);
};

}  // namespace varnex
