// Which of the browser's sheets and alerts is up, from the browser's state and the model's:
// one sheet at a time, first of the history (state.history), the editor (state.editor: the move
// sheet for a move, the name sheet for the rest, a new sheet per edit id), the settings
// (model.surfaces.showSettings) and the saved changes (model.surfaces.showSavedChanges, held back
// while the settings are up); the error alert ("Couldn’t complete the action", while the model
// presents an error on the workspace that neither the page nor the connection sheet shows) and the
// "Rename location" alert (state.renamingDrive) beside them. Closing writes back: the history or
// editor none (a closed history lists the folder again), the flag false, the error dismissed,
// renamingDrive none. The editor's action is BrowserEdits::apply of the edit on show, kept here
// until it ends, so a sheet closed meanwhile does not stop it. Main thread only; the browser, the
// edits, the model, the executor and the group must outlive it.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/browser/BrowserEdits.h"
#include "VarnexKessa/browser/DriveBrowser.h"
#include "VarnexKessa/browser/MoveSheetPresenter.h"
#include "VarnexKessa/browser/NameSheetPresenter.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class BrowserSheetsPresenter {
 public:
  static constexpr const char* kErrorTitle = "Couldn\u2019t complete the action";
  static constexpr const char* kOk = "OK";
  static constexpr const char* kRenameLocation = "Rename location";
  static constexpr const char* kNamePlaceholder = "Name";
  static constexpr const char* kRename = "Rename";
  static constexpr const char* kCancel = "Cancel";

  enum class Sheet { none, history, editor, settings, savedChanges };

  BrowserSheetsPresenter(DriveBrowser& browser, BrowserEdits& edits, KessaModel& model,
                         MainExecutor& executor, kessa::TaskGroup& workers);
  BrowserSheetsPresenter(const BrowserSheetsPresenter&) = delete;
  BrowserSheetsPresenter& operator=(const BrowserSheetsPresenter&) = delete;

  // Called after every change of what is up; set by the view.
  std::function<void()> changed;

  Sheet sheet() const;
  // The editor's sheet presenter while the editor is up: one of the two, for the edit's id.
  NameSheetPresenter* nameSheet() const { return name_.get(); }
  MoveSheetPresenter* moveSheet() const { return move_.get(); }
  // The edit the editor's sheet was made for; none without one.
  std::optional<kessa::Uuid> editorID() const { return editorID_; }
  // The entry of the history sheet; none while it is not up.
  const std::optional<kessa::FileEntry>& historyEntry() const {
    return browser_.state.history.get();
  }
  // The sheet on show was closed by the user (Escape, the window's close, its own Done).
  void closeSheet(Sheet sheet);

  // Not for an error the browser's page shows in its own error line, or the connection sheet in
  // its own (or showed while it was the model's error): the alert would only repeat it.
  bool showsErrorAlert() const {
    return model_.presentsError(AppSurface::workspace) && model_.surfaces.error.get() != onPage_;
  }
  std::string errorMessage() const { return model_.surfaces.error.get().value_or(""); }
  // "OK", or the alert closed any other way.
  void dismissError() { model_.dismissError(AppSurface::workspace); }

  // The rename-location field's text (the location menu fills it with the drive's name).
  const std::string& driveName() const { return browser_.state.driveName.get(); }
  void setDriveName(const std::string& name) { browser_.state.driveName.set(name); }
  bool showsRenameLocation() const { return browser_.state.renamingDrive.get().has_value(); }
  // "Rename": the model renames the drive to `name` as typed (it checks the name); the alert
  // closes at once.
  void renameLocation(const std::string& name);
  void cancelRenameLocation() { browser_.state.renamingDrive.set(std::nullopt); }

  // Edit actions still running, a closed sheet's included.
  std::size_t runningForTesting() const;

 private:
  void editorChanged();
  void notify();
  // Starts apply(edit, text) kept here, and waits for it, passing on its failure.
  MainTask applied(BrowserEdit edit, std::string text);
  template <class T>
  void watch(T& field) {
    subscriptions_.push_back(field.subscribe([this](const auto&) { notify(); }));
  }

  DriveBrowser& browser_;
  BrowserEdits& edits_;
  KessaModel& model_;
  MainExecutor& executor_;
  kessa::TaskGroup& workers_;
  std::optional<kessa::Uuid> editorID_;
  // The model's error while the page's error line shows the same words.
  std::optional<std::string> onPage_;
  std::unique_ptr<NameSheetPresenter> name_;
  std::unique_ptr<MoveSheetPresenter> move_;
  std::vector<Subscription> sheetSubscriptions_;
  std::vector<Subscription> subscriptions_;
  std::list<std::shared_ptr<MainTask>> running_;
  // A posted close finds the presenter through it while the presenter lives.
  std::shared_ptr<BrowserSheetsPresenter*> self_ = std::make_shared<BrowserSheetsPresenter*>(this);
};

}  // namespace varnex
