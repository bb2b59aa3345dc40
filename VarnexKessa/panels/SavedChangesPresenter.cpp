/*
 * Builds the saved-changes sheet from the model and runs its commands. Every observed change calls
 * for a redraw, and sections() then works out each drive's texts and enabled buttons from the
 * model and from state_, which holds the notice and the running flags. Retry, keep-both and
 * sign-out are handed to the model, so they outlast the sheet, while refreshes and recovery copies
 * are held in tasks_. Code that may resume after the sheet has closed reaches it only through a
 * weak handle made from self_.
 */
#include "VarnexKessa/panels/SavedChangesPresenter.h"

#include <algorithm>

#include "KessaCore/journal/JournalInspector.h"
#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/model/FailureText.h"
#include "platform/Cancelled.h"

namespace varnex {

namespace fs = std::filesystem;

namespace {

// True when `path` is `folder` or lies inside it (both as given: the caller resolves links).
bool within(const fs::path& path, const fs::path& folder) {
  // Compares whole path components, not characters: /a/b/c is within /a/b, but /a/bc is not. A
  // path is also within itself, since the loop ends with every component of the folder matched.
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    if (outer->empty()) continue;  // a trailing separator
    if (inner == path.end() || *inner != *outer) return false;
  }
  return true;
}

// The folder as the file system names it: links resolved as far as the path exists.
fs::path resolved(const fs::path& folder) {
  // The error_code form reports a failure instead of throwing it. The fallback only tidies the
  // path's text and follows no links.
  std::error_code failed;
  fs::path real = fs::weakly_canonical(folder, failed);
  return failed ? folder.lexically_normal() : real;
}

}  // namespace

// An empty copier means the journal inspector's own recovery copy; one that is passed in takes its
// place for every save.
SavedChangesPresenter::SavedChangesPresenter(KessaModel& model, MainExecutor& executor,
                                             kessa::TaskGroup& workers, FileChooser& chooser,
                                             Desktop& desktop, Copier copier)
    : model_(model),
      executor_(executor),
      workers_(workers),
      chooser_(chooser),
      desktop_(desktop),
      copier_(copier ? std::move(copier)
                     : Copier([](const fs::path& directory, const fs::path& destination,
                                 const std::string& identity, const std::string& drive) {
                         kessa::JournalInspector::saveRecoveryCopy(directory, destination, identity,
                                                                   drive);
                       })) {
  // The subscriptions below cover every model value that sections() and showsNoChanges() read. A
  // new value read there needs its own subscription, or the sheet would go on showing the old one.
  const auto redraw = [this](const auto&) { changed(); };
  observers_.push_back(model_.saved.savedChanges.subscribe(redraw));
  observers_.push_back(model_.saved.savedChangesIssue.subscribe(redraw));
  observers_.push_back(model_.saved.recoveringSavedChanges.subscribe(redraw));
  observers_.push_back(model_.surfaces.busy.subscribe(redraw));
  observers_.push_back(model_.catalog.drives.subscribe(redraw));
  observers_.push_back(model_.session.client.subscribe(redraw));
  observers_.push_back(model_.catalog.mounted.subscribe(redraw));
  observers_.push_back(model_.surfaces.slotFree.subscribe(redraw));
}

SavedChangesPresenter::~SavedChangesPresenter() = default;

// Finished tasks are dropped here, so the list does not grow with each command. The task is stored
// before it starts, because it must run in the place where it is held; adding or removing others
// does not move it.
void SavedChangesPresenter::run(MainTask task) {
  tasks_.remove_if([](const MainTask& held) { return held.done(); });
  tasks_.push_back(std::move(task));
  tasks_.back().start(executor_, workers_);
}

// Finished tasks stay in the list until the next run(), so its size alone would count too many.
std::size_t SavedChangesPresenter::runningForTesting() const {
  return static_cast<std::size_t>(std::count_if(tasks_.begin(), tasks_.end(),
                                                [](const MainTask& task) { return !task.done(); }));
}

void SavedChangesPresenter::shown() { run(model_.refreshSavedChanges()); }

void SavedChangesPresenter::refresh() { run(model_.refreshSavedChanges()); }

// An empty list with an issue is not reported as having no changes, since the list may be empty
// because reading it failed.
bool SavedChangesPresenter::showsNoChanges() const {
  return model_.saved.savedChanges.get().empty() && !model_.saved.savedChangesIssue.get();
}

// The error code matters only for a blocked change; any other reads as waiting to upload. A
// blocked change without a code becomes 0 and gets the general text. The codes that suggest
// keeping both versions are the same two that show that button in sections(), so the two places
// must change together.
std::string SavedChangesPresenter::detail(const kessa::JournalInspection::Change& change) {
  if (!change.blocked) return change.operation + " \u00b7 waiting to upload";
  switch (change.errorCode.value_or(0)) {
    case 401:
    case 403:
      return "This connection cannot upload. Your local changes are preserved.";
    case 409:
    case 412:
      return "The cloud version changed. Keep both versions to upload your local file with a "
             "new name.";
    case 501:
      return "The server needs an update before these changes can upload.";
    default:
      return "Upload stopped. Your local changes are preserved.";
  }
}

// The single file is named only when there is exactly one; otherwise the notice gives the count.
std::string SavedChangesPresenter::keepBothNotice(const kessa::RecoveredConflict& recovered) {
  if (recovered.files.size() == 1) {
    return "Queued as \u201c" + recovered.file().name() +
           "\u201d. Recovery copies are saved locally.";
  }
  return std::to_string(recovered.files.size()) +
         " items queued with new names. Recovery copies are saved locally.";
}

Alert SavedChangesPresenter::keepBothAlert() {
  return Alert{.message = "Keep both versions?",
               .information =
                   "Your saved files and folders will upload with new names. Cloud originals "
                   "stay unchanged. Earlier local copies are kept in a recovery folder. Close "
                   "files in this drive so it can reconnect.",
               .firstButton = "Keep both versions",
               .secondButton = "Cancel"};
}

std::vector<SavedChangesPresenter::Section> SavedChangesPresenter::sections() const {
  std::vector<Section> sections;
  const bool busy = model_.surfaces.busy.get();
  for (const kessa::SavedDriveChanges& entry : model_.saved.savedChanges.get()) {
    // The saved-drive name stands in until the catalog is found to list a drive with this id.
    Section section{.id = entry.id, .name = kSavedDrive, .issue = entry.issue};
    const auto& drives = model_.catalog.drives.get();
    const auto known = std::find_if(drives.begin(), drives.end(), [&](const kessa::Drive& drive) {
      return drive.id == entry.id;
    });
    if (known != drives.end()) section.name = known->name;
    // Points into the model's entry, so it is used only within this turn of the loop. Null means
    // the drive has no inspection.
    const kessa::JournalInspection* inspection = entry.inspection ? &*entry.inspection : nullptr;
    if (inspection) {
      section.subtitle = inspection->pending == 0
                             ? std::string(kAllUploaded)
                             : std::to_string(inspection->pending) + " pending changes \u00b7 " +
                                   ByteCountText::of(inspection->payloadBytes) + " saved locally";
    }
    // An issue alone counts as waiting, even without an inspection to give a number of pending
    // changes.
    const bool waiting = entry.issue || (inspection && inspection->pending >= 1);
    section.otherAccount = ModelSavedChanges::ofAnotherAccount(entry);
    // Mounting is offered only for a drive that the catalog lists, that is not mounted yet, and
    // that belongs to the account in use.
    section.showsMount = waiting && !model_.catalog.mounted.get().contains(entry.id) &&
                         known != drives.end() && !section.otherAccount;
    section.mountEnabled = !busy;
    // The account text replaces whatever issue the entry carried. Both the recovery and the
    // sign-out need a client, so without one the ways out stay disabled.
    if (section.otherAccount) {
      section.issue = kOtherAccount;
      section.waysOutEnabled = !busy && !state_.exporting && model_.session.client.get() != nullptr;
    }
    if (inspection && inspection->pending >= 1) {
      section.showsChanges = true;
      // Only the change at the front decides whether retry and keep-both are offered; a blocked
      // change further down is marked in its row but adds no button. The test for empty must come
      // first, as front() needs an element.
      if (!inspection->changes.empty() && inspection->changes.front().blocked) {
        const kessa::JournalInspection::Change& first = inspection->changes.front();
        section.blockedFirst = first.id;
        section.retryEnabled = !state_.retrying && !busy;
        // A change without an error code equals neither number, so it can be retried but not kept
        // in both versions.
        section.showsKeepBoth = first.errorCode == 409 || first.errorCode == 412;
        // The model refuses a recovery while a download is chosen or runs: say so at once.
        section.keepBothEnabled = !state_.exporting && model_.surfaces.slotFree.get();
      }
      for (const kessa::JournalInspection::Change& change : inspection->changes) {
        section.changes.push_back(ChangeRow{.id = change.id,
                                            .path = change.path,
                                            .detail = detail(change),
                                            .blocked = change.blocked});
      }
      // The inspection may list fewer changes than are pending. With 100 listed of 250, the line
      // reads "Showing the first 100 of 250 changes."; with all of them listed it stays empty. The
      // cast keeps the comparison between signed numbers.
      const auto listed = static_cast<std::int64_t>(inspection->changes.size());
      if (listed < inspection->pending) {
        section.showingFirst = "Showing the first " + std::to_string(listed) + " of " +
                               std::to_string(inspection->pending) + " changes.";
      }
      section.recoveryEnabled = !state_.exporting && !model_.saved.recoveringSavedChanges.get();
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

// The flag is set before the task is handed over and cleared when it ends, so a second press in
// between does nothing. The old notice goes at once, so that it is not taken for the answer to
// this request.
void SavedChangesPresenter::retry(const std::string& drive, kessa::Uuid change) {
  if (state_.retrying) return;
  state_.retrying = true;
  state_.notice.reset();
  ++retries_;
  changed();
  // Kept by the model: the request and the mount after it run to their end even when the sheet
  // closes.
  model_.run(retryTask(model_, self_, drive, change));
}

// Static, so that it cannot touch the presenter by accident after a wait. Drive and change are
// taken by value because the coroutine keeps using them after retry() has returned; the model is a
// reference and must outlive the task.
MainTask SavedChangesPresenter::retryTask(KessaModel& model,
                                          std::weak_ptr<SavedChangesPresenter*> self,
                                          std::string drive, kessa::Uuid change) {
  // Starts as the success text; a failure replaces it, so there is a notice either way.
  std::string notice = kRetryRequested;
  try {
    auto request = join(model.retrySavedChanges(drive, change));
    co_await request;
  } catch (const std::exception& failure) {
    notice = failureText(failure);
  }
  // Locked only after the wait, since the sheet may have closed meanwhile. The request has then
  // done its work and only the notice is dropped.
  const std::shared_ptr<SavedChangesPresenter*> alive = self.lock();
  if (!alive) co_return;
  (*alive)->state_.notice = std::move(notice);
  (*alive)->state_.retrying = false;
  (*alive)->changed();
}

void SavedChangesPresenter::keepBoth(const std::string& drive, kessa::Uuid change) {
  state_.notice.reset();
  changed();
  // Kept by the model: the recovery runs to its end even when the sheet closes.
  model_.run(keepBothTask(model_, self_, drive, change));
}

MainTask SavedChangesPresenter::keepBothTask(KessaModel& model,
                                             std::weak_ptr<SavedChangesPresenter*> self,
                                             std::string drive, kessa::Uuid change) {
  // Lives in the coroutine's frame, so the model can fill it through the reference during the
  // wait.
  kessa::RecoveredConflict recovered;
  std::optional<std::string> notice;
  try {
    auto recovery = join(model.keepBothSavedChanges(drive, change, recovered));
    co_await recovery;
    notice = keepBothNotice(recovered);
  } catch (const kessa::Cancelled&) {
  } catch (const std::exception& failure) {
    notice = failureText(failure);
  }
  const std::shared_ptr<SavedChangesPresenter*> alive = self.lock();
  // A cancelled recovery leaves the notice unset and so changes nothing on the sheet.
  if (!alive || !notice) co_return;
  (*alive)->state_.notice = std::move(notice);
  (*alive)->changed();
}

void SavedChangesPresenter::mount(const std::string& drive) {
  model_.mountDrive(drive, std::nullopt, false, false);
}

void SavedChangesPresenter::save(const kessa::SavedDriveChanges& entry) {
  chooseAndSave(entry, false);
}

void SavedChangesPresenter::startAfresh(const kessa::SavedDriveChanges& entry) {
  chooseAndSave(entry, true);
}

void SavedChangesPresenter::signInToTheirAccount() {
  if (!model_.session.client.get()) return;
  // The model keeps the task: the sign-out runs to its end when the sheet closes with it.
  model_.run(model_.signOut());
}

// The client is taken before the chooser opens and is held by the callback, so the copy uses the
// identity of the account that was signed in when the command was given, even if the session
// changes while the chooser is up. The entry is copied for the same reason: the model's list may
// be replaced meanwhile.
void SavedChangesPresenter::chooseAndSave(const kessa::SavedDriveChanges& entry, bool afresh) {
  const std::shared_ptr<kessa::KessaClient> client = model_.session.client.get();
  if (state_.exporting || !client) return;
  std::weak_ptr<SavedChangesPresenter*> self = self_;
  chooser_.chooseDirectory({.accept = kChooserAccept, .message = kChooserMessage},
                           [self, entry, client, afresh](std::optional<fs::path> folder) {
                             // The sheet may close while the chooser is open, in which case the
                             // answer is dropped. So is a cancelled choice or an empty path.
                             const std::shared_ptr<SavedChangesPresenter*> alive = self.lock();
                             if (!alive || !folder || folder->empty()) return;
                             SavedChangesPresenter& sheet = **alive;
                             // A second chooser answered while a copy runs starts nothing.
                             if (sheet.state_.exporting) return;
                             // Set before the task starts, so the redraw already shows the export
                             // buttons disabled.
                             sheet.state_.exporting = true;
                             sheet.state_.notice.reset();
                             sheet.changed();
                             // Held by the sheet and not by the model, because saveTask is a
                             // member and writes to state_ after its waits.
                             sheet.run(sheet.saveTask(entry, *folder, client, afresh));
                           });
}

// The folders that no recovery copy may be written into: the app's support folder, the mount root,
// and the mount path of each drive that has one, which need not lie under that root.
std::vector<fs::path> SavedChangesPresenter::protectedFolders() const {
  std::vector<fs::path> folders = {model_.supportFolder(), model_.mountRoot()};
  for (const kessa::Drive& drive : model_.catalog.drives.get()) {
    if (std::optional<std::string> point = model_.catalog.mountPath(drive.id))
      folders.emplace_back(*point);
  }
  return folders;
}

MainTask SavedChangesPresenter::saveTask(kessa::SavedDriveChanges entry, fs::path folder,
                                         std::shared_ptr<kessa::KessaClient> client, bool afresh) {
  // The random part gives each copy a folder of its own, so saving twice into one place does not
  // mix the two.
  const fs::path destination = folder / (kRecoveryFolderPrefix + kessa::Uuid::random().text());
  std::optional<std::string> notice = afresh ? kStartedAfresh : kRecoverySaved;
  bool saved = false;
  try {
    // The captures are evaluated on the main thread, where the model may be read. The worker then
    // uses only its own copies of the paths, the identity and the drive.
    auto copy = offMain([copier = copier_, folder, destination, protect = protectedFolders(),
                         directory = entry.directory, identity = client->journalIdentity(entry.id),
                         drive = entry.id, afresh](std::stop_token) {
      // Resolved here, off the main thread: a mounted drive answers through its helper.
      const fs::path real = resolved(folder);
      // Checked before anything is copied. Both sides are resolved, so a link cannot hide the real
      // place: if /home/link leads to /mnt/drive/x and /mnt/drive is a mount path, choosing
      // /home/link is refused.
      for (const fs::path& forbidden : protect) {
        if (within(real, resolved(forbidden))) {
          throw kessa::KessaFailure(kessa::KessaFailure::kConflict, kOutsideDrives);
        }
      }
      // The changes of another account are copied as theirs: the identity their journal keeps.
      copier(directory, destination, afresh ? KessaModel::storedIdentity(directory) : identity,
             drive);
    });
    co_await copy;
    // Set as soon as the copy exists. If starting afresh then fails, the notice tells of the
    // failure but the folder is still revealed, since the copy in it is complete.
    saved = true;
    // The drive is started afresh only after the copy has succeeded; a failed copy jumps to the
    // handler below and leaves the drive's saved changes in place.
    if (afresh) {
      auto cleared = join(model_.startDriveAfresh(entry.id));
      co_await cleared;
    }
  } catch (const std::exception& failure) {
    notice = failureText(failure);
  }
  state_.notice = std::move(notice);
  // Reached after success and failure alike, so the buttons come back in both cases.
  state_.exporting = false;
  changed();
  if (saved) desktop_.reveal(destination);
}

}  // namespace varnex
