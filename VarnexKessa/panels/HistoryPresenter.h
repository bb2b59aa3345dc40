// The version-history sheet's presenter for one file: its state (the first page of the local
// history, the local versions listed so far with the cursor of the next page, the uploaded
// histories fetched so far, one error text, loading, the reload count and the entry a local
// restore left), the three operations that fill it, the rows the view draws and the actions of
// the buttons. Nothing here draws. Main thread only.
//
// Every operation keeps the model's client it started with and applies nothing once the model
// holds another one (or none); it then ends without a text. Without a client an operation
// returns at once, changing nothing. A new client of the model clears the lists and asks the
// view to close (onDismiss).
//
// load() fetches the first local page, shows it, then the first uploaded page of each uploaded
// source, and reads the local page again: when the uploaded sources differ it tries again, at
// most three fetches in all, and then fails with 412 kStillUploading. loadEarlier() and
// loadEarlierUploaded() add one page each, when the file did not change meanwhile; otherwise
// the first reloads everything and says kChangedReloaded, the second fails with 412
// kChangedContinue. Failures become localError, except a cancellation's and those that arrive
// once the client changed (the sheet is closing; they would only say so).
//
// The load task is the sheet's: refresh() cancels it and starts another. The "Show earlier"
// tasks are the presenter's and the restores run in the model's perform(), kept by the model
// (so busy always ends); what they apply reaches the presenter only while it lives. The model,
// the executor and the group must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/client/history/UploadedHistoryVersion.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/panels/HistorySource.h"
#include "VarnexKessa/panels/ModelHistorySource.h"

namespace varnex {

class HistoryPresenter {
 public:
  static constexpr const char* kStillUploading =
      "The file is still uploading. Refresh version history shortly.";
  static constexpr const char* kChangedReloaded =
      "This file changed. History has been refreshed; choose a version again.";
  static constexpr const char* kChangedContinue =
      "This file changed. Refresh version history to continue.";
  static constexpr const char* kPendingNote =
      "Restore saves a new local version and keeps the previous content. Uploaded versions can "
      "be restored once syncing finishes.";
  static constexpr const char* kPlainNote =
      "Restore creates a new version. Previous versions stay available.";
  // The most uploaded-history fetches of one load.
  static constexpr int kFetches = 3;

  struct State {
    std::optional<kessa::LocalFileHistory> local;
    std::vector<kessa::LocalFileVersion> pendingVersions;
    std::optional<std::string> pendingCursor;
    std::vector<kessa::UploadedFileHistory> uploaded;
    std::optional<std::string> localError;
    bool loading = false;
    std::int64_t reload = 0;
    std::optional<kessa::FileEntry> reference;
  };

  // One row of either list.
  struct Row {
    std::string id = {};
    double modified = 0;
    std::int64_t size = 0;
    std::optional<std::string> operation = std::nullopt;  // local rows only
    // "Current" or "Uploaded" in place of the Restore button; none: the button.
    std::optional<std::string> label = std::nullopt;
    bool restoreEnabled = false;
    // What the save-copy button saves.
    kessa::FileEntry copy = {};
    FileExportSource source = FileExportSource::current;
    // What Restore acts on: a local version, or an uploaded one.
    std::optional<kessa::LocalFileVersion> local = std::nullopt;
    std::optional<kessa::UploadedHistoryVersion> uploaded = std::nullopt;
  };

  // `source` (null: the model's reads) must outlive the presenter.
  HistoryPresenter(KessaModel& model, MainExecutor& executor, kessa::TaskGroup& workers,
                   kessa::FileEntry entry, HistorySource* source = nullptr);
  ~HistoryPresenter();
  HistoryPresenter(const HistoryPresenter&) = delete;
  HistoryPresenter& operator=(const HistoryPresenter&) = delete;

  const State& state() const { return state_; }
  const kessa::FileEntry& entry() const { return entry_; }
  // The file every request asks for: the restored entry when there is one, else the entry.
  const kessa::FileEntry& target() const { return state_.reference ? *state_.reference : entry_; }

  // Called after every change the view shows (state, the model's busy, whether the transfer slot is
  // in use).
  std::function<void()> onChange;
  // Called once the model's client changed: the sheet closes.
  std::function<void()> onDismiss;

  // The sheet opened: starts the load task.
  void shown();
  // The refresh button: one more reload, which cancels the load task and starts another.
  void refresh();
  // The footer's buttons: each starts its operation in a task of the presenter.
  void showEarlierChanges();
  void showEarlierUploaded();

  // The operations; each ends when its state is applied. REQUIRES: started on the executor.
  MainTask load();
  MainTask loadEarlier();
  MainTask loadEarlierUploaded();

  // What the sheet shows.
  std::string fileName() const;
  bool canRefresh() const;
  bool showsLocalSection() const;
  std::vector<Row> localRows() const;
  std::vector<Row> uploadedRows() const;
  bool showsEarlierChanges() const { return state_.pendingCursor.has_value(); }
  bool showsEarlierUploaded() const;
  bool footerEnabled() const { return canRefresh(); }
  bool canSaveCopy() const;
  std::string note() const;
  // The row's second line: the size, then " · " and the operation when it has one.
  static std::string detail(const Row& row);

  // A row's buttons. Restore runs in the model's perform (refused while busy); save copy asks the
  // model to download `row.copy` under the file's current name.
  void restore(const Row& row);
  void saveCopy(const Row& row);

  std::size_t runningForTesting() const;

 private:
  // The operations' shared ending and the connection guard.
  void begin();
  void end();
  bool still(const std::shared_ptr<kessa::KessaClient>& kept) const {
    return model_.session.client.get() == kept;
  }
  void apply(const kessa::LocalFileHistory& history);
  void changed() const {
    if (onChange) onChange();
  }
  void run(MainTask task);
  const MainTask& keep(MainTask task);
  // The restores' actions, run by the model's perform.
  static MainTask restoreLocal(KessaModel& model, std::weak_ptr<HistoryPresenter*> self,
                               kessa::FileEntry version, kessa::FileEntry current);
  static MainTask restoreUploaded(KessaModel& model, std::weak_ptr<HistoryPresenter*> self,
                                  kessa::UploadedHistoryVersion version, kessa::FileEntry expected);
  // After a restore: a load of the presenter, awaited by the restore while the presenter lives.
  static MainTask reloadAfterRestore(std::weak_ptr<HistoryPresenter*> self);

  KessaModel& model_;
  MainExecutor& executor_;
  kessa::TaskGroup& workers_;
  const kessa::FileEntry entry_;
  ModelHistorySource modelSource_;
  HistorySource& source_;
  State state_;
  int running_ = 0;  // operations under way: loading while above 0
  std::vector<Subscription> observers_;
  std::shared_ptr<HistoryPresenter*> self_ = std::make_shared<HistoryPresenter*>(this);
  // Last: destroyed first, so no task resumes into the fields above.
  std::optional<MainTask> loadTask_;
  std::list<MainTask> tasks_;
};

}  // namespace varnex
