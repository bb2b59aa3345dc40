// The model's downloads, exports and drag-out.
#include <condition_variable>

#include "KessaCore/transfers/FolderExport.h"
#include "VarnexKessa/model/FailureText.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/MountedPath.h"
#include "VarnexKessa/model/SlotProgress.h"
#include "VarnexKessa/model/UserDirectories.h"
#include "platform/Cancelled.h"
#include "platform/Mutex.h"
#include "platform/Uuid.h"

namespace varnex {

namespace fs = std::filesystem;
using kessa::FileEntry;
using kessa::KessaFailure;

// One folder listing handed from the main executor to the export's thread, which waits for it.
struct KessaModel::ExportListing {
  // Guards the three fields below. The main executor writes them in finish and the export's thread
  // reads them in wait.
  kessa::Mutex mutex;
  std::condition_variable_any finished;
  // The condition of the wait. It is set under the same lock as the result, so a finish that comes
  // before the wait is not missed, and a spurious wake-up does not pass for an answer.
  bool done GUARDED_BY(mutex) = false;
  std::vector<FileEntry> entries GUARDED_BY(mutex);
  std::exception_ptr failure GUARDED_BY(mutex);

  void finish(std::vector<FileEntry> listed, std::exception_ptr failed) EXCLUDES(mutex) {
    {
      kessa::MutexLock lock(mutex);
      entries = std::move(listed);
      failure = std::move(failed);
      done = true;
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    finished.notify_all();
  }
  // Throws the listing's failure, or kessa::Cancelled when `stop` asks first.
  std::vector<FileEntry> wait(std::stop_token stop) EXCLUDES(mutex) {
    kessa::MutexLock lock(mutex);
    if (!lock.wait(finished, stop, [this]() REQUIRES(mutex) { return done; })) {
      throw kessa::Cancelled();
    }
    if (failure) std::rethrow_exception(failure);
    // Moves the entries out, so one listing serves one wait; the export makes a new listing for
    // each folder it asks for.
    return std::move(entries);
  }
};

namespace {

bool isFolder(const FileEntry& entry) { return entry.kind == "directory"; }

// A name a destination may take as one path component of its own.
bool oneComponent(const std::string& name) {
  // The explicit length 2 brings the NUL into the search; as a plain C string the set would end
  // after the slash. So "a/b" and ".." are refused, while "..a" passes.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

}  // namespace

// Settles only the destination: it refuses quietly while another export, action or connection
// switch is under way, opens the panel that fits the entry, and leaves the work to startExport
// once the panel has answered.
void KessaModel::download(const FileEntry& entry, FileExportSource source,
                          std::optional<std::string> suggestedName) {
  if (transfers.slotInUse.get() || session.closingConnection || surfaces.busy.get() ||
      !services_.panels) {
    return;
  }
  const std::string name = suggestedName.value_or(entry.name());
  const bool folder = isFolder(entry);
  // The service names it: a name with a separator or a dot name would leave the chosen folder.
  if (!oneComponent(name)) {
    transfers.fileExportMessage.set("Could not save " + name + ": " + kNotOneComponent);
    return;
  }
  transfers.choosingDownload.set(true);
  // connectSwitch raises this number by one for each new session. If it is 4 here and 5 when the
  // panel answers, the entry belongs to the earlier session and the export is not started.
  const std::int64_t revision = session.connectionRevision;
  const std::optional<fs::path> start = UserDirectories::downloads(services_.paths);
  std::weak_ptr<KessaModel*> self = self_;
  FilePanels::Done done = [self, entry, source, name, folder,
                           revision](std::optional<fs::path> chosen) {
    auto alive = self.lock();
    if (!alive) return;
    KessaModel& model = **alive;
    // Lowered before the answer is looked at, so a dismissed panel also ends the choosing state.
    model.transfers.choosingDownload.set(false);
    if (!chosen) return;
    if (model.session.connectionRevision != revision || model.session.closingConnection) {
      model.surfaces.error.set(folder ? "The connection changed. Choose the folder again."
                                      : "The connection changed. Choose the file again.");
      return;
    }
    // The folder panel returns the parent, the save panel the full file path. Choosing "Downloads"
    // for the folder "Photos" therefore exports to "Downloads/Photos", while a file's path is used
    // as it is.
    model.startExport(entry, folder ? *chosen / name : *chosen, source, name);
  };
  if (folder) {
    services_.panels->chooseFolder(
        {.prompt = "Download here",
         .message = "Choose where to save " + name + ". Existing folders will be kept.",
         .canCreateFolders = true,
         .start = start},
        std::move(done));
  } else {
    services_.panels->chooseSaveLocation({.name = name, .start = start}, std::move(done));
  }
}

void KessaModel::startExport(FileEntry entry, fs::path destination, FileExportSource source,
                             std::string name) {
  const std::string job = kessa::Uuid::random().text();
  transfers.fileExportMessage.set(std::nullopt);
  // A folder's total is not known before it is listed, so it gets -1 in place of a size. The same
  // job id goes into the progress relay of exportRun, which ties its reports to this state.
  transfers.fileExport.set(FileExportState{job, name, isFolder(entry) ? -1 : entry.size, 0, false});
  exportTask_.emplace(exportRun(std::move(entry), std::move(destination), source, name, job));
  exportTask_->start(services_.executor, services_.workers);
}

void KessaModel::cancelExport() {
  // Only asks for the stop. exportRun still runs to its end, where it chooses the message and
  // calls endExport.
  if (exportTask_ && !exportTask_->done()) exportTask_->cancel();
}

MainTask KessaModel::exportRun(FileEntry entry, fs::path destination, FileExportSource source,
                               std::string name, std::string job) {
  auto relay = ProgressRelay::make(services_.executor, true, slotProgress(self_, job, true));
  std::optional<std::string> failed;
  try {
    auto work = join(downloadFile(entry, destination, source, relay->observer()));
    co_await work;
  } catch (const std::exception& failure) {
    failed = failureText(failure);
  }
  // Success is tested first, so a cancel that arrives after the file is complete still reads as
  // saved. On failure the stop request decides the wording, not the type of the exception, because
  // a stop can surface as various failures.
  if (!failed) {
    transfers.fileExportMessage.set("Saved " + name);
  } else if (co_await stopRequested()) {
    transfers.fileExportMessage.set(kDownloadCancelled);
  } else {
    transfers.fileExportMessage.set("Could not save " + name + ": " + *failed);
  }
  endExport();
}

MainTask KessaModel::downloadFile(FileEntry entry, fs::path destination, FileExportSource source,
                                  kessa::FileExportObserver progress) {
  // Held for the whole export, so a session change meanwhile does not swap the client under a
  // running transfer.
  const std::shared_ptr<kessa::KessaClient> current = session.client.get();
  if (!current) throw KessaFailure(KessaFailure::kNotSignedIn, kNotConnected);
  const std::shared_ptr<kessa::SavedChangesStore> store = savedChangesStore();
  if (!isFolder(entry)) {
    auto work =
        offMain([store, current, entry, destination, source, progress](std::stop_token stop) {
          switch (source) {
            case FileExportSource::current:
            case FileExportSource::savedLocal:
              // Both sources share this call; the flag is true only for savedLocal.
              store->exportFile(*current, entry, destination,
                                source == FileExportSource::savedLocal, progress, stop);
              break;
            case FileExportSource::cloudVersion:
              current->download(entry, destination, progress, stop);
              break;
            case FileExportSource::localVersion:
              store->exportVersion(*current, entry, destination, progress, stop);
              break;
          }
        });
    co_await work;
    co_return;
  }
  if (source != FileExportSource::current) {
    throw KessaFailure(KessaFailure::kInvalidInput, kNotCurrentFolder);
  }
  // The export lists each folder through the browser's listing, on the main executor, while its
  // own thread waits; a model gone meanwhile stops the export with it.
  kessa::FolderExport::List list = [&executor = services_.executor,
                                    self = std::weak_ptr<KessaModel*>(self_), drive = entry.drive,
                                    current](const std::string& path, std::stop_token stop) {
    // Shared by both threads: when the stop ends the wait early, the task on the main executor
    // still has a live object to finish into.
    auto listing = std::make_shared<ExportListing>();
    executor.post([self, listing, drive, path, current] {
      auto alive = self.lock();
      if (!alive) {
        // Each way through the posted task has to call finish, or the export's thread stays
        // blocked until its stop token fires.
        listing->finish({}, std::make_exception_ptr(kessa::Cancelled()));
        return;
      }
      (*alive)->run((*alive)->folderExportFiles(drive, path, current, listing));
    });
    // Blocks the calling thread, so this must not run on the main executor: the task posted above
    // could not start and the wait would have no answer.
    return listing->wait(stop);
  };
  kessa::FolderExport::Copy copy = [store, current](const FileEntry& file, const fs::path& to,
                                                    const kessa::FileExportObserver& observer,
                                                    std::stop_token stop) {
    store->exportFile(*current, file, to, false, observer, stop,
                      kessa::FileExportStage::FolderSync::byCaller);
  };
  auto work = offMain([entry, destination, list, copy, progress](std::stop_token stop) {
    kessa::FolderExport::save(entry, destination, list, copy, progress, stop);
  });
  co_await work;
}

MainTask KessaModel::folderExportFiles(std::string drive, std::string path,
                                       std::shared_ptr<kessa::KessaClient> connection,
                                       std::shared_ptr<ExportListing> listing) {
  std::vector<FileEntry> entries;
  // Kept as a pointer because the failure has to be thrown again on the export's thread, by
  // ExportListing::wait.
  std::exception_ptr failure;
  try {
    if (session.client.get() != connection) {
      throw KessaFailure(KessaFailure::kConflict, kFolderConnectionChanged);
    }
    auto list = join(browserFiles(drive, path, false, true, entries));
    co_await list;
    // Compared again because the listing suspends: entries read through a new session must not
    // reach an export that copies with the old client.
    if (session.client.get() != connection) {
      throw KessaFailure(KessaFailure::kConflict, kFolderConnectionChanged);
    }
  } catch (...) {
    failure = std::current_exception();
    entries.clear();
  }
  listing->finish(std::move(entries), failure);
}

// The path comes back through a reference, so the caller must keep result alive until the task
// ends. It is assigned only on success, either at once for a mounted drive or after waiting for a
// mount.
MainTask KessaModel::fileURLForDrag(FileEntry entry, std::shared_ptr<kessa::KessaClient> connection,
                                    fs::path& result) {
  const auto connectionChanged = [] {
    return KessaFailure(KessaFailure::kConflict, kDragConnectionChanged);
  };
  // Service paths join the mount point only through the containment check.
  const auto located = [&entry](const std::string& point) {
    const std::optional<fs::path> item = MountedPath::resolve(point, entry.path);
    if (!item) throw KessaFailure(KessaFailure::kInvalidInput, kNotOneComponent);
    return *item;
  };
  if (!connection || connection != session.client.get()) throw connectionChanged();
  if (const std::optional<std::string> point = catalog.mountPath(entry.drive)) {
    result = located(*point);
    co_return;
  }
  // Starts the mount without opening it. mountDrive returns before the drive is mounted and hands
  // back no result, so the loop below watches the catalog for the outcome.
  mountDrive(entry.drive, std::nullopt, false, false);
  for (int attempt = 0;; ++attempt) {
    auto pause = sleepOrCancel(kDragSleepSeconds);
    co_await pause;
    if (connection != session.client.get()) throw connectionChanged();
    if (const std::optional<std::string> point = catalog.mountPath(entry.drive)) {
      result = located(*point);
      co_return;
    }
    const auto state = catalog.mountStates.get().find(entry.drive);
    const bool failed =
        state != catalog.mountStates.get().end() && state->second == ModelCatalog::kMountFailed;
    // The count starts at 0 and each round sleeps before it looks. If kDragSleeps were 3, the
    // rounds would be 0, 1 and 2, and the last would throw after the third sleep. A failed mount
    // ends the wait sooner.
    if (failed || !catalog.mountAvailable.get() || attempt == kDragSleeps - 1) {
      throw KessaFailure(KessaFailure::kUnavailable, kDragUnavailable);
    }
  }
}

}  // namespace varnex
