// The drive browser's state and commands, beneath its presenter (DriveBrowserPresenter, which the
// views apply): the folder on show and how its listing gets in and stays fresh (load with its
// generation guard, the parent walk of a vanished folder, the triggers), the mounted folder of a
// drive (rootURL), and the commands on what the user chose (open, selectDrive, chooseUpload,
// openSelected, deleteSelected). Nothing here draws. Main thread only: every await resumes on the
// model's main executor and checks that its result still applies (same drive, folder, connection;
// newest listing), dropping it quietly otherwise.
//
// What starts a listing besides the callers: shown() (1), a change of state.pinnedOnly (2), of
// the model's selectedDrive (3: the folder becomes "/", the selection empty, the pinned view off
// first), of the selected drive's contentRevision entry (4) or localContentRevision entry (5, no
// refresh), applicationBecameActive() (6) and historyClosed() (7). Each listing takes a fresh
// token; a listing superseded by a newer one has its model call cancelled.
//
// The browser, the model, the executor, the group, the chooser and the file system must outlive
// it; destroying it abandons its tasks.
#pragma once

#include <exception>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/Drive.h"
#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/SettingsStore.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/browser/BrowserState.h"
#include "VarnexKessa/browser/FileChooser.h"
#include "VarnexKessa/model/KessaModel.h"
#include "platform/FileSystem.h"
#include "platform/TaskGroup.h"

namespace varnex {

class DriveBrowser {
 public:
  // rootURL's failure text when the model has none (the Linux form of the original).
  static constexpr const char* kCouldNotMount =
      "The drive could not mount. Open Settings to check mounting.";
  // rootURL's waits for a mount: 100 of 0.2 seconds of the executor's monotonic clock.
  static constexpr double kMountWait = 0.2;
  static constexpr int kMountWaits = 100;

  // `settings` holds the browser's five settings (the app's settings store); `files` is what the
  // mounted tree changes files through.
  DriveBrowser(KessaModel& model, SettingsStore& settings, MainExecutor& executor,
               kessa::TaskGroup& workers, FileChooser& chooser,
               kessa::FileSystem& files = kessa::FileSystem::real());
  ~DriveBrowser();
  DriveBrowser(const DriveBrowser&) = delete;
  DriveBrowser& operator=(const DriveBrowser&) = delete;

  BrowserState state;

  // True while the model holds a connection.
  bool canBrowseFiles() const { return model_.session.client.get() != nullptr; }

  // Lists the folder on show into state.files; never throws (failures end in state.error).
  // `clear` empties files at once; `refresh` shows the journal's saved listing first and asks the
  // model to read the folder again. Without a connection or a selected drive it empties files
  // and the selection, clears error and loading, and ends. Ends when the listing is finished,
  // a parent listing it started included. REQUIRES: awaited or started on the main executor.
  MainTask load(bool clear, bool refresh);
  // Starts load(clear, refresh), kept by the browser until it ends (the views' back and refresh).
  void reload(bool clear, bool refresh) { run(load(clear, refresh)); }
  // Whether a listing failure means the folder is not there (any more): KessaFailure 404, or a
  // system error ENOENT or ENOTDIR.
  static bool directoryIsGone(const std::exception_ptr& failure);
  // The user's text of a failure: a KessaFailure's message, the system's sentence of a system
  // error (strerror), else what() of the exception.
  static std::string description(const std::exception_ptr& failure);

  // The folder where `drive` is mounted, into `result`: at once when mounted; else the drive is
  // mounted (model.mountDrive) and checked after each of at most 100 waits of 0.2 s. Throws
  // KessaFailure 503 with the model's error text, else kCouldNotMount, when the drive's mount
  // state reads "Mount failed", after the 100th wait, or at once for an empty drive id; throws
  // kessa::Cancelled when its task is cancelled during a wait. `result` must outlive the task.
  MainTask rootURL(std::string drive, std::filesystem::path& result);

  // A folder is shown (pinned view off, selection empty, a listing started); a file is opened by
  // the model under the drive's mount point, mounting first. Returns at once.
  void open(const kessa::FileEntry& entry);
  // Shows the root of `drive`: selects it in the model, folder "/", pinned view off, and starts a
  // listing. Returns at once.
  void selectDrive(const kessa::Drive& drive);
  // Asks the chooser for items to import into the folder on show, taking the drive, folder and
  // connection now; the chosen items go to the model's import queue only when the user confirmed
  // and the connection is still the very same. Nothing while the chooser is up
  // (state.choosingImport), without a connection or without a selected drive.
  void chooseUpload();
  // Opens each selected entry in list order (open() for each: several folders leave the last as
  // the folder on show).
  void openSelected();
  // Removes the selected entries from the drive's mounted folder (MountedTree, on a worker
  // thread), one after another; the first failure stops it, the list is loaded again and then
  // state.error shows the failure. Success tells the model (changed) and lists again. Nothing
  // while a delete runs (state.operation), without a connection or with nothing selected. The
  // caller confirms with the user first.
  void deleteSelected();

  // Triggers of the window: the browser shown (a lifecycle listing) and removed (cancels it), the
  // application becoming active, the version-history sheet closing.
  void shown();
  void removed();
  void applicationBecameActive();
  void historyClosed();

  // Tasks the browser started and keeps until they end (listings, deletes).
  std::size_t runningForTesting() const;

 private:
  // What one listing captured when it started.
  struct Capture {
    std::string drive;
    std::string folder;
    kessa::Uuid token;
  };
  // One model call of a listing; `ended` stays false when the call was abandoned (the browser
  // went). A call cancelled for a newer listing ends with its failure, which no longer applies.
  struct Fetch {
    std::optional<std::vector<kessa::FileEntry>> files;
    std::exception_ptr failure;
    bool ended = false;
  };

  void run(MainTask task);
  // Keeps a task started already until it ends.
  void keep(MainTask started);
  bool applies(const Capture& listing) const;
  // Starts the listing's cached or fresh model call in the one slot, cancelling the call of an
  // older listing still there.
  const MainTask& startFetch(const std::shared_ptr<Fetch>& fetch, const Capture& listing,
                             bool cached, bool refresh);
  MainTask fetchTask(std::shared_ptr<Fetch> fetch, std::string drive, std::string path,
                     bool recursive, bool cached, bool refresh);
  void apply(const std::vector<kessa::FileEntry>& listed);
  MainTask handleFailure(std::exception_ptr failure, Capture listing);
  MainTask deleteTask(std::string drive, std::vector<kessa::FileEntry> entries);
  kessa::KessaFailure mountFailure() const;
  // Triggers 4 and 5: a listing when the selected drive's entry differs from the one seen last.
  void revisionsMayHaveChanged();

  KessaModel& model_;
  MainExecutor& executor_;
  kessa::TaskGroup& workers_;
  FileChooser& chooser_;
  kessa::FileSystem& files_;
  std::optional<std::int64_t> contentSeen_;
  std::optional<std::int64_t> localContentSeen_;
  // The chooser's answer finds the browser through it while the browser lives.
  std::shared_ptr<DriveBrowser*> self_ = std::make_shared<DriveBrowser*>(this);
  std::vector<Subscription> observers_;
  // Last: destroyed first, so no task resumes into the fields above.
  std::optional<MainTask> lifecycle_;
  std::optional<MainTask> listing_;
  std::list<MainTask> tasks_;
};

}  // namespace varnex
