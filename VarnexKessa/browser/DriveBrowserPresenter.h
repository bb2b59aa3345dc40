// The views' presenter over the real browser: reads DriveBrowser's state and the model into one
// BrowserViewState, and turns the views' commands into DriveBrowser's, the browser state's and the
// model's calls. It calls `changed` after any change of a field the views draw, so the window
// redraws from the state as it is. Main thread only; the browser, the model and the actions must
// outlive it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/browser/BrowserViewPresenter.h"
#include "VarnexKessa/browser/DriveBrowser.h"
#include "VarnexKessa/browser/FileThumbnails.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class DriveBrowserPresenter final : public BrowserViewPresenter {
 public:
  // The window's actions this presenter cannot take itself.
  struct Actions {
    std::function<void()> search;       // the search panel
    std::function<void()> statusPanel;  // the status panel (without a tray item)
  };

  DriveBrowserPresenter(DriveBrowser& browser, KessaModel& model, Actions actions);
  DriveBrowserPresenter(const DriveBrowserPresenter&) = delete;
  DriveBrowserPresenter& operator=(const DriveBrowserPresenter&) = delete;

  // Called after every change the views draw; set by the window's owner.
  std::function<void()> changed;

  // The views' preview source: the model's thumbnail(for:), its answer delivered as an image.
  PreviewSource previews();

  BrowserViewState viewState() const override;
  FileMenuState menuState(const kessa::FileEntry& entry) const override;
  std::optional<bool> offlineCopy(const kessa::FileEntry& entry) const override;

  void setSelection(const BrowserSelection& selection) override;
  void open(const kessa::FileEntry& entry) override;
  void fileMenu(FileMenuAction action, const kessa::FileEntry& entry) override;
  void deleteSelected() override;
  void openSelected() override;
  void selectAll() override;

  void togglePinnedOnly() override;
  void newLocation() override;
  void search() override;
  void showStatusPanel() override;
  void showSettings() override;
  void selectDrive(const std::string& id) override;
  void showDriveInFileManager(const std::string& id) override;
  void openTerminal(const std::string& id) override;
  void copyPath(const std::string& id) override;
  void renameDrive(const std::string& id) override;
  void eject(const std::string& id) override;
  void mount(const std::string& id) override;
  void deleteDrive(const std::string& id) override;

  void back() override;
  void openFolder(const std::string& directory) override;
  void refresh() override;
  void chooseUpload() override;
  void newFolder() override;
  void setSort(const std::string& key) override;
  void setAscending(bool ascending) override;
  void setFoldersFirst(bool foldersFirst) override;
  void setGrid(bool grid) override;
  void openInFileManager() override;

 private:
  std::optional<kessa::Drive> driveOf(const std::string& id) const;
  template <class T>
  void watch(T& field) {
    subscriptions_.push_back(field.subscribe([this](const auto&) {
      if (changed) changed();
    }));
  }

  DriveBrowser& browser_;
  KessaModel& model_;
  Actions actions_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
