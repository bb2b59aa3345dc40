// The state behind the search panel: one query over one list of rows from the launcher's
// commands, this computer's files and every drive of the account, and three browsing modes (the
// commands, the drives, the recently deleted files). It computes the panel's height, keeps the
// selection on the same row while rows arrive, and performs a row. Main thread only; the searches
// run on the workers and post back, and every answer that returns checks the generation token
// (searchID), so a stop() or a newer query drops it quietly.
//
//   inactive --scheduleSearch (setQuery, move on an empty query, reset, showDrives, a command,
//   a change of drives, revisions or sign-in while active)--> active --stop()--> inactive
//
// The model, the executor, the workers and whatever the sources hold must outlive the launcher.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/account/EditPresenter.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/launcher/LauncherSources.h"
#include "VarnexKessa/launcher/SearchResult.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

enum class LauncherMode { search, commands, drives, trash };

class CloudSearch;

class LauncherPresenter {
 public:
  static constexpr double kCollapsedHeight = 66;
  static constexpr double kExpandedBase = 142;
  static constexpr double kRowHeight = 49;
  static constexpr double kNoticeHeight = 30;
  static constexpr int kVisibleRows = 8;
  static constexpr std::size_t kMostFileRows = 80;
  static constexpr const char* kConnectNotice = "Connect a drive to include cloud files.";
  static constexpr const char* kSignInNotice = "Sign in again to search cloud files.";

  // Starts no search; observes the model's drives, revisions, sign-in and client from now on.
  LauncherPresenter(KessaModel& kessa, MainExecutor& executor, kessa::TaskGroup& workers,
                    LauncherSources sources);
  ~LauncherPresenter();
  LauncherPresenter(const LauncherPresenter&) = delete;
  LauncherPresenter& operator=(const LauncherPresenter&) = delete;

  // Published state, read by the view and the shell; written only through the operations below
  // (the view may set selection, history, edit and showKeys directly).
  Observed<std::string> query;
  Observed<LauncherMode> mode{LauncherMode::search};
  Observed<std::vector<SearchResult>> results;
  Observed<int> selection{0};
  Observed<bool> searching{false};
  Observed<std::optional<std::string>> notice;
  Observed<double> height{kCollapsedHeight};
  // Renewed by reset(), showDrives() and the shell's show: the view then focuses its field.
  Observed<std::uint64_t> focusID{0};
  Observed<std::optional<kessa::FileEntry>> history;
  Observed<std::optional<EditIntent>> edit;
  Observed<bool> showKeys{false};
  // The descriptor to watch for changes of this computer's files (LocalAnswer::changeDescriptor)
  // while the rows of the last local answer show; -1 while there is nothing to watch. The host
  // watches it on the main loop and calls localFilesChanged() once it turns readable.
  Observed<int> localChanges{-1};
  // Installed by the shell: hides the search panel.
  std::function<void()> dismiss;

  // The field's text; every call, even with the same text, runs the scheduling step.
  void setQuery(std::string text);
  // True when the mode is not search or the query (untrimmed) is not empty.
  bool expanded() const;
  // The selected row; none when the selection is outside the list.
  std::optional<SearchResult> current() const;
  // The label of current()'s default action ("" without one).
  std::string actionLabel() const;

  // The arrow keys: moves the selection by `step`, clamped to the list; on a collapsed launcher
  // opens the command list instead, whatever the step.
  void move(int step);
  // Performs `row`, or current() when none is given; nothing without either. Never fails itself:
  // a mount that cannot start is the model's error.
  void activate(std::optional<SearchResult> row = std::nullopt);
  // Ends all searching: every answer still out is stale; the rows stay as they are.
  void stop();
  // Back to an empty search, with a fresh focusID.
  void reset();
  // The drive list at once, with a fresh focusID, then again after the model reloaded the drives
  // (a failed reload becomes the notice).
  void showDrives();
  // This computer's files changed: while the launcher searches a query, its local rows are asked
  // again (the cloud rows stay). localChanges is -1 until that answer has come.
  void localFilesChanged();
  // Renews focusID (the shell's show does this).
  void renewFocus() { focusID.set(focusID.get() + 1); }
  // Shows a file of this computer selected in the file manager.
  void revealLocal(const std::filesystem::path& path) const {
    if (sources_.revealLocal) sources_.revealLocal(path);
  }

  // The file part of the list: `rows` (cloud rows first, then this computer's) ordered stably,
  // the titles beginning with `q` (lowered) first, then in the file manager's order; the first
  // kMostFileRows of them.
  static std::vector<SearchResult> orderFileRows(std::vector<SearchResult> rows,
                                                 const std::string& q);

  bool active() const { return active_; }
  std::uint64_t searchID() const { return searchID_; }
  KessaModel& kessa() { return kessa_; }

 private:
  // A file row with what orders it for the query it was found for: the prefix test and the
  // title's collation key, made once when the row comes rather than at every combining.
  struct FileRow {
    SearchResult row;
    bool prefix = false;
    std::string key;
  };
  static FileRow fileRow(SearchResult row, const std::string& q);
  // The rows orderFileRows keeps, of `parts` taken in order, as pointers into them.
  static std::vector<const FileRow*> firstFileRows(
      std::initializer_list<const std::vector<FileRow>*> parts);
  void scheduleSearch();
  void combineResults();
  void resize();
  // Replaces the cloud rows of `drive` with one row per entry (upload temporaries left out).
  void publish(const std::vector<kessa::FileEntry>& entries, const kessa::Drive& drive,
               const std::set<std::string>& pending, bool cached);
  // The cloud search is over: the notice (when given), searching off, the rows combined.
  void finishCloud(std::optional<std::string> text);
  std::vector<SearchResult> commandPart(const std::string& q) const;
  std::vector<SearchResult> driveRows() const;
  void startLocal(const std::string& q);
  MainTask localTask(LauncherSources::LocalFind find, std::uint64_t generation);
  MainTask refreshTask();
  // Runs `job` on the main queue later, unless the launcher has gone by then.
  void later(std::function<void(LauncherPresenter&)> job);

  KessaModel& kessa_;
  MainExecutor& executor_;
  kessa::TaskGroup& workers_;
  const LauncherSources sources_;

  std::vector<FileRow> localResults_;
  std::vector<FileRow> cloudResults_;
  bool active_ = false;
  std::uint64_t searchID_ = 0;
  std::vector<Subscription> observations_;
  std::shared_ptr<LauncherPresenter*> self_ = std::make_shared<LauncherPresenter*>(this);
  // Last: destroyed first, so no task resumes into the fields above.
  std::optional<MainTask> refresh_;
  std::optional<MainTask> local_;
  std::unique_ptr<CloudSearch> cloud_;
};

}  // namespace varnex
