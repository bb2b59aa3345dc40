// The name sheet's logic: the one text a rename, a new location or a new folder needs. It shows
// the edit's title, starts a rename with the entry's name (the others empty), runs the save
// action with the text as typed, keeps the sheet open with the failure's text on a failure and
// asks to close on success. "Save" is disabled while saving and for a blank name; "Cancel" never.
// Main thread only; the executor and the group must outlive it. Destroying it abandons its own
// task, not the action's (BrowserSheetsPresenter keeps that).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/browser/BrowserEdit.h"

namespace varnex {

class NameSheetPresenter {
 public:
  static constexpr const char* kRename = "Rename";
  static constexpr const char* kNewLocation = "New location";
  static constexpr const char* kNewFolder = "New folder";
  static constexpr const char* kSave = "Save";
  static constexpr const char* kSaving = "Saving\u2026";
  static constexpr const char* kCancel = "Cancel";

  // Carries out the edit with the text as typed; throws to report a failure.
  using Save = std::function<MainTask(std::string text)>;

  NameSheetPresenter(BrowserEdit intent, Save save, MainExecutor& executor,
                     kessa::TaskGroup& workers);

  const BrowserEdit& intent() const { return intent_; }
  // The title, which is also the empty field's placeholder and its accessible name.
  const char* title() const;

  Observed<std::string> name;
  Observed<bool> working{false};
  Observed<std::optional<std::string>> error;
  // Set once the sheet should close (success, or "Cancel").
  Observed<bool> closed{false};

  bool canSave() const;
  const char* saveLabel() const { return working.get() ? kSaving : kSave; }
  // "Save" or Return: nothing unless canSave(); else runs the action with the field's text now.
  void save();
  void cancel() { closed.set(true); }

 private:
  const BrowserEdit intent_;
  const Save save_;
  MainExecutor& executor_;
  kessa::TaskGroup& workers_;
  std::optional<MainTask> task_;
};

}  // namespace varnex
