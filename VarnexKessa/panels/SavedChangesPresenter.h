// The saved-changes sheet's presenter: one section per drive folder of the model's savedChanges
// (its name, its waiting changes and why a change is stuck), and the ways out: retry a blocked
// upload, keep both versions (the view confirms first), mount the drive, and save a recovery copy
// of the drive's journal into a folder the user chooses. Changes another account saved have two
// ways out of their own: sign in to that account (this one signs out first), or save their
// recovery copy and start the drive afresh for this account. Its own state is three fields:
// exporting, retrying and the notice of the last action. Nothing here draws. Main thread only.
//
// The recovery copy: the chooser (Directory mode) picks a folder; "Varnex Kessa Recovery-<UUID>"
// is made inside it with mkdir (0700, failing when it exists) by the copier, on a worker thread,
// and the outcome is posted back. A folder inside a mounted drive, the mount root or the app's
// support folder is refused with kOutsideDrives: the copy would be written back into the journal
// or the store it rescues. A saved copy is revealed through the desktop.
//
// The recovery copy's task is the presenter's and goes with it (the copy itself runs to its end
// on its worker); the retry's and keep-both's are the model's, so that the model's work (the
// mount after a retry, the recovery) is never cut short. An outcome that arrives after the
// presenter went is dropped. The model, executor, group, chooser
// and desktop must outlive it.
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/recovery/RecoveredConflict.h"
#include "KessaCore/recovery/SavedDriveChanges.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/browser/FileChooser.h"
#include "VarnexKessa/model/Confirm.h"
#include "VarnexKessa/model/Desktop.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/panels/RecoverableFilesPresenter.h"

namespace varnex {

class SavedChangesPresenter {
 public:
  // Writes a recovery copy of the journal folder `directory` as the new folder `destination`
  // for `identity` and `drive`: JournalInspector::saveRecoveryCopy by default. Runs on a worker.
  using Copier = std::function<void(const std::filesystem::path& directory,
                                    const std::filesystem::path& destination,
                                    const std::string& identity, const std::string& drive)>;

  static constexpr const char* kTitle = "Saved on this computer";
  static constexpr const char* kExplanation =
      "Changes waiting to upload stay on this computer. Keep the original connection and mount "
      "the drive to resume.";
  static constexpr const char* kNoChanges = "No pending drive changes were found.";
  static constexpr const char* kAllUploaded = "All saved changes uploaded";
  static constexpr const char* kSavedDrive = "Saved drive";
  static constexpr const char* kRetryRequested =
      "Retry requested. Keep the drive mounted to upload.";
  static constexpr const char* kRecoverySaved =
      "Recovery copy saved. The original upload queue is unchanged.";
  static constexpr const char* kOutsideDrives = "Choose a folder outside your drives.";
  static constexpr const char* kRecoveryFolderPrefix = "Varnex Kessa Recovery-";
  static constexpr const char* kChooserAccept = "Save recovery copy";
  static constexpr const char* kChooserMessage =
      "Choose a folder. A new recovery folder will be created inside it.";
  static constexpr const char* kRecoveryNote =
      "Preserves unsent changes in a recovery folder. Unchanged cloud content is not downloaded.";
  // Another account's changes: what the section says, and its two ways out.
  static constexpr const char* kOtherAccount = KessaModel::kOtherAccountChanges;
  static constexpr const char* kSignInToTheirAccount = "Sign In to That Account";
  static constexpr const char* kStartAfresh = "Save Recovery Copy and Start Afresh…";
  static constexpr const char* kStartedAfresh =
      "Recovery copy saved. The drive starts afresh for this account.";

  struct State {
    bool exporting = false;
    bool retrying = false;
    std::optional<std::string> notice;
  };

  // One change row.
  struct ChangeRow {
    kessa::Uuid id;
    std::string path;
    std::string detail;
    bool blocked = false;
  };
  // One drive's section.
  struct Section {
    std::string id = {};
    std::string name = {};
    std::optional<std::string> subtitle = std::nullopt;  // only with an inspection
    bool showsMount = false;
    bool mountEnabled = false;
    std::optional<std::string> issue = std::nullopt;
    bool showsChanges = false;  // pending at least 1: rows, files, recovery copy
    // The action row of a blocked first change.
    std::optional<kessa::Uuid> blockedFirst = std::nullopt;
    bool retryEnabled = false;
    bool showsKeepBoth = false;
    bool keepBothEnabled = false;
    std::vector<ChangeRow> changes = {};
    std::optional<std::string> showingFirst = std::nullopt;
    bool recoveryEnabled = false;
    // Another account's changes: kOtherAccount and the two ways out in place of the mount.
    bool otherAccount = false;
    bool waysOutEnabled = false;
  };

  // `copier` none: the journal inspector's.
  SavedChangesPresenter(KessaModel& model, MainExecutor& executor, kessa::TaskGroup& workers,
                        FileChooser& chooser, Desktop& desktop, Copier copier = {});
  ~SavedChangesPresenter();
  SavedChangesPresenter(const SavedChangesPresenter&) = delete;
  SavedChangesPresenter& operator=(const SavedChangesPresenter&) = delete;

  const State& state() const { return state_; }
  // Called after every change the sheet shows (its state and the model's fields it reads).
  std::function<void()> onChange;

  // The sheet opened: reads the journals again. The Refresh button does the same each click.
  void shown();
  void refresh();

  std::optional<std::string> issue() const { return model_.saved.savedChangesIssue.get(); }
  // The model's list the sections are made of.
  const std::vector<kessa::SavedDriveChanges>& entries() const {
    return model_.saved.savedChanges.get();
  }
  bool showsNoChanges() const;
  bool recovering() const { return model_.saved.recoveringSavedChanges.get(); }
  std::vector<Section> sections() const;
  // The line of a change: its operation waiting, else why it is blocked.
  static std::string detail(const kessa::JournalInspection::Change& change);
  // The notice after a keep-both.
  static std::string keepBothNotice(const kessa::RecoveredConflict& recovered);
  // The confirmation the view shows before keep-both; the first button confirms.
  static Alert keepBothAlert();

  // The buttons. retry() is ignored while one runs; keepBoth() runs after the user confirmed;
  // save() asks for a folder first and is ignored while a copy runs or without a client.
  void retry(const std::string& drive, kessa::Uuid change);
  void keepBoth(const std::string& drive, kessa::Uuid change);
  void mount(const std::string& drive);
  void save(const kessa::SavedDriveChanges& entry);
  // The ways out of another account's changes. Signing in to theirs signs this account out
  // (the sign-in panel follows); starting afresh asks for a folder, saves the recovery copy of
  // the changes as theirs, and only then lets the model set the journal aside and mount the
  // drive. Ignored while a copy runs or without a client.
  void signInToTheirAccount();
  void startAfresh(const kessa::SavedDriveChanges& entry);

  // The presenter of `drive`'s recoverable-files section, over the same model.
  std::unique_ptr<RecoverableFilesPresenter> recoverableFiles(const std::string& drive) const {
    return std::make_unique<RecoverableFilesPresenter>(model_, executor_, workers_, drive);
  }

  std::size_t runningForTesting() const;
  // Retries started so far.
  int retriesForTesting() const { return retries_; }

 private:
  void changed() const {
    if (onChange) onChange();
  }
  void run(MainTask task);
  static MainTask retryTask(KessaModel& model, std::weak_ptr<SavedChangesPresenter*> self,
                            std::string drive, kessa::Uuid change);
  static MainTask keepBothTask(KessaModel& model, std::weak_ptr<SavedChangesPresenter*> self,
                               std::string drive, kessa::Uuid change);
  // Saves the recovery copy; with `afresh`, of the journal's own account (its stored identity),
  // and then starts the drive afresh.
  MainTask saveTask(kessa::SavedDriveChanges entry, std::filesystem::path folder,
                    std::shared_ptr<kessa::KessaClient> client, bool afresh = false);
  void chooseAndSave(const kessa::SavedDriveChanges& entry, bool afresh);
  // The folders a recovery copy must not go into.
  std::vector<std::filesystem::path> protectedFolders() const;

  KessaModel& model_;
  MainExecutor& executor_;
  kessa::TaskGroup& workers_;
  FileChooser& chooser_;
  Desktop& desktop_;
  const Copier copier_;
  State state_;
  int retries_ = 0;
  std::vector<Subscription> observers_;
  std::shared_ptr<SavedChangesPresenter*> self_ = std::make_shared<SavedChangesPresenter*>(this);
  // Last: destroyed first, so no task resumes into the fields above.
  std::list<MainTask> tasks_;
};

}  // namespace varnex
