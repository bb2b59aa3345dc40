// The offline-files sheet's presenter: every copy the model keeps offline for the connection, in
// the order of their paths' NFC code points (equal paths in the model's order), each with its
// detail line and note, and "Update" and "Remove" handed to the model. It keeps no list: the
// rows are made from the model each time they are asked for. Nothing here draws. Main thread
// only; the model, the executor and the group must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/offline/OfflineCopy.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class OfflineFilesPresenter {
 public:
  static constexpr const char* kTitle = "Offline files";
  static constexpr const char* kExplanation =
      "Files and folders update automatically while this app is online. Wait for downloads to "
      "finish before disconnecting. Clearing the cache keeps these copies.";
  static constexpr const char* kPlaceholder =
      "Choose Keep available offline from a file or folder\u2019s menu.";
  static constexpr const char* kPreviousNote =
      "Includes versions kept for open or locally saved files.";

  struct Row {
    std::string id;
    std::string name;
    std::string path;
    // The size and, for a folder, " · N files"; the view adds " · Saved " and the date.
    std::string size;
    double savedAt = 0;  // seconds since 1970
    bool showsNote = false;
    kessa::FileEntry entry;
  };

  OfflineFilesPresenter(KessaModel& model, MainExecutor& executor, kessa::TaskGroup& workers);
  OfflineFilesPresenter(const OfflineFilesPresenter&) = delete;
  OfflineFilesPresenter& operator=(const OfflineFilesPresenter&) = delete;

  // Called after every change the sheet shows.
  std::function<void()> onChange;

  // The sheet opened: the model's copies are listed again, once.
  void shown();
  std::vector<Row> rows() const;
  const std::optional<std::string>& issue() const {
    return model_.transfers.offlineUpdateIssue.get();
  }
  // "Update" and "Remove": off while a download's panel is open or a download runs.
  bool canAct() const { return !model_.transfers.slotInUse.get(); }
  void update(const Row& row) { model_.keepOffline(row.entry); }
  void remove(const Row& row) { model_.removeOffline(row.entry); }

  bool refreshingForTesting() const { return refresh_ && !refresh_->done(); }

 private:
  void changed() const {
    if (onChange) onChange();
  }

  KessaModel& model_;
  MainExecutor& executor_;
  kessa::TaskGroup& workers_;
  std::vector<Subscription> observers_;
  // Last: destroyed first (the model's listing goes on; only the wait for it ends).
  std::optional<MainTask> refresh_;
};

}  // namespace varnex
