// The model's operations on changes saved on this computer and on file history.
#include <map>

#include "KessaCore/client/history/UploadedHistoryReader.h"
#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "VarnexKessa/model/KessaModel.h"
#include "platform/Cancelled.h"
#include "platform/PrivateFiles.h"

namespace varnex {

namespace fs = std::filesystem;
using kessa::KessaFailure;

namespace {

[[noreturn]] void fail(std::int64_t status, const char* message) {
  throw KessaFailure(status, message);
}

}  // namespace

// Leaves the retry request for the journal host and makes sure the drive is mounted. Refusals are
// thrown as conflicts, both before the request and when the connection changed during it.
MainTask KessaModel::retrySavedChanges(std::string drive, kessa::Uuid change) {
  const std::shared_ptr<kessa::KessaClient> current = session.client.get();
  if (session.closingConnection || saved.recoveringSavedChanges.get() || !current) {
    fail(KessaFailure::kConflict, kRetryWhileClosing);
  }
  // Writes retry.json beside the journal and returns; the journal host picks it up.
  auto request = offMain([store = savedChangesStore(), current, drive, change](std::stop_token) {
    store->requestRetry(*current, drive, change);
  });
  co_await request;
  if (session.client.get() != current || session.closingConnection) {
    fail(KessaFailure::kConflict, kRetryConnectionChanged);
  }
  // The host runs with the mount, so without one the request would lie unread.
  if (!catalog.isMounted(drive)) mountDrive(drive, std::nullopt, false, false);
  auto reload = join(refreshSavedChanges());
  co_await reload;
}

std::string KessaModel::storedIdentity(const fs::path& directory) {
  const std::unique_ptr<kessa::JournalDatabase> database =
      kessa::JournalDatabase::openReader(directory);
  const std::map<std::string, std::string> rows = kessa::JournalTransaction::run(
      *database, kessa::JournalTransaction::Mode::deferred,
      [&] { return kessa::JournalInspector::identityRows(*database); });
  const auto identity = rows.find("identity");
  if (identity == rows.end()) {
    fail(KessaFailure::kInvalidData, kessa::JournalInspector::kUnverifiableChanges);
  }
  return identity->second;
}

// Discards the journal of a drive whose saved changes belong to another account, then mounts the
// drive anew. Refused while the drive is mounted or mounting, during a recovery, and without a
// client.
MainTask KessaModel::startDriveAfresh(std::string drive) {
  const kessa::SavedDriveChanges* entry = saved.entry(drive);
  const auto controller = catalog.mounts_.find(drive);
  if (session.closingConnection || saved.recoveringSavedChanges.get() || !session.client.get() ||
      !entry || !ModelSavedChanges::ofAnotherAccount(*entry) || catalog.isMounted(drive) ||
      (controller != catalog.mounts_.end() && controller->second->mounting())) {
    fail(KessaFailure::kConflict, kStartAfreshRefused);
  }
  // The directory is copied into the worker, because the entry belongs to saved and may be
  // replaced while this task waits.
  auto clear = offMain([journal = entry->directory](std::stop_token) {
    // Renamed away first, so that a crash leaves the whole journal or none.
    const fs::path aside = journal.parent_path() / (journal.filename().string() + ".cleared");
    // An earlier run may have stopped after its rename. A leftover "x.cleared" with files in it
    // would make the rename of "x" fail.
    fs::remove_all(aside);
    fs::rename(journal, aside);
    // Makes the rename durable before anything is deleted; otherwise a crash could bring back the
    // old name with part of its files gone.
    kessa::PrivateFiles().syncFolder(journal.parent_path());
    fs::remove_all(aside);
  });
  co_await clear;
  // Reloaded before mounting, so the discarded changes are no longer listed when mountDrive()
  // runs.
  auto reload = join(refreshSavedChanges());
  co_await reload;
  mountDrive(drive, std::nullopt, false, false);
}

// Checks that nothing else is going on, raises the flags and runs recoverSavedFile() as a task of
// its own. The caller's result must outlive this call, since that task writes into it through the
// reference.
MainTask KessaModel::keepBothSavedChanges(std::string drive, kessa::Uuid change,
                                          kessa::RecoveredConflict& result) {
  const std::shared_ptr<kessa::KessaClient> current = session.client.get();
  const auto controller = catalog.mounts_.find(drive);
  if (surfaces.busy.get() || session.closingConnection || transfers.slotInUse.get() ||
      transfers.activeTransfers.get() != 0 || !current ||
      (controller != catalog.mounts_.end() && controller->second->mounting())) {
    fail(KessaFailure::kConflict, kRecoverWhileBusy);
  }
  // No await lies between the checks and these flags, so a second call on the same thread finds
  // busy already set.
  surfaces.busy.set(true);
  saved.recoveringSavedChanges.set(true);
  recoveryTask_.emplace(recoverSavedFile(drive, change, current, result));
  recoveryTask_->start(services_.executor, services_.workers);
  auto ended = awaitEnd(*recoveryTask_);
  co_await ended;
  // Taken from the task before reset() destroys it. The flags are then cleared on success and
  // failure alike, and only after that is the failure thrown on.
  const std::exception_ptr failure = recoveryTask_->failure();
  surfaces.busy.set(false);
  saved.recoveringSavedChanges.set(false);
  recoveryTask_.reset();
  if (failure) std::rethrow_exception(failure);
}

// Takes the drive down, recovers the change with the journal to itself, then mounts again. A
// failure is held until the state is put right and the saved changes are reloaded.
MainTask KessaModel::recoverSavedFile(std::string drive, kessa::Uuid change,
                                      std::shared_ptr<kessa::KessaClient> connection,
                                      kessa::RecoveredConflict& result) {
  // Read before the unmount, as it decides below whether a failed recovery mounts the drive again.
  const bool wasMounted = catalog.isMounted(drive);
  bool takenDown = false;
  std::exception_ptr failure;
  try {
    // If the unmount throws, the drive keeps its entry and takenDown stays false, so its state is
    // not overwritten below.
    if (const auto found = catalog.mounts_.find(drive); found != catalog.mounts_.end()) {
      auto unmount = offMain(found->second->unmount());
      co_await unmount;
    }
    if (co_await stopRequested()) throw kessa::Cancelled();
    catalog.mounts_.erase(drive);
    catalog.setMountState(drive, kRecovering);
    catalog.pendingOpen_.erase(drive);
    takenDown = true;
    // The journal is written by this process alone now: its host has stopped with the mount.
    auto recover =
        offMain([store = savedChangesStore(), connection, drive, change,
                 root = supportFolder() / "Recovered Changes" / drive](std::stop_token stop) {
          return store->keepBoth(*connection, drive, change, root, stop);
        });
    kessa::RecoveredConflict recovered = co_await recover;
    // Assigned only after success; a failed recovery leaves the caller's value as it was.
    result = std::move(recovered);
  } catch (...) {
    // Kept rather than handled here, because the clean-up below has to await and a catch handler
    // cannot.
    failure = std::current_exception();
  }
  // Cleared first: mounting refuses while a recovery runs.
  saved.recoveringSavedChanges.set(false);
  if (!failure) surfaces.status.set("Local copy queued for upload");
  // Success mounts the drive even if it was not mounted before, so that the queued copy can be
  // uploaded. A failure only restores a mount that was there.
  const bool remount = !failure || wasMounted;
  if (remount && !session.closingConnection) {
    mountDrive(drive, std::nullopt, false, false);
  } else if (const auto state = catalog.mountStates.get().find(drive);
             takenDown && state != catalog.mountStates.get().end() &&
             state->second == kRecovering) {
    // Not mounted again: the recovery label must not outlive the recovery.
    catalog.setMountState(drive, ModelCatalog::kNotMounted);
  }
  auto reload = join(refreshSavedChanges());
  co_await reload;
  if (failure) std::rethrow_exception(failure);
}

// Without a client this throws kNotSignedIn. The result is written only once the whole list has
// arrived, and must stay alive until then.
MainTask KessaModel::recoverableFiles(std::string drive, std::vector<kessa::FileEntry>& result) {
  const std::shared_ptr<kessa::KessaClient> current = session.client.get();
  if (!current) fail(KessaFailure::kNotSignedIn, kNotConnected);
  auto list = offMain([store = savedChangesStore(), current, drive](std::stop_token) {
    return store->recoverableFiles(*current, drive);
  });
  std::vector<kessa::FileEntry> files = co_await list;
  result = std::move(files);
}

// Reads through the saved-changes store, with before passed on unchanged. The client is held for
// the whole read, but is not compared with the session's afterwards.
MainTask KessaModel::fileHistory(kessa::FileEntry entry, std::optional<std::string> before,
                                 kessa::LocalFileHistory& result) {
  const std::shared_ptr<kessa::KessaClient> current = session.client.get();
  if (!current) fail(KessaFailure::kNotSignedIn, kSignInForHistory);
  auto read = offMain([store = savedChangesStore(), current, entry, before](std::stop_token) {
    return store->history(*current, entry, before);
  });
  kessa::LocalFileHistory history = co_await read;
  result = std::move(history);
}

MainTask KessaModel::uploadedFileHistories(kessa::LocalFileHistory history,
                                           std::vector<kessa::UploadedFileHistory>& result) {
  const std::shared_ptr<kessa::KessaClient> current = session.client.get();
  if (!current) fail(KessaFailure::kNotSignedIn, kSignInForHistory);
  // uploadedSources() is called while the worker is being built, so the worker carries the sources
  // and not the history.
  auto read = offMain([current, sources = history.uploadedSources()](std::stop_token stop) {
    return kessa::UploadedHistoryReader(*current).firstPages(sources, stop);
  });
  std::vector<kessa::UploadedFileHistory> pages = co_await read;
  // Pages fetched for one account must not reach the view of another, so they are dropped if the
  // session changed.
  if (session.client.get() != current || session.closingConnection) {
    fail(KessaFailure::kNotSignedIn, kAccountChanged);
  }
  result = std::move(pages);
}

// Reads the history again before restoring, so the restore starts only if the file is still as the
// caller saw it.
MainTask KessaModel::restoreLocalVersion(kessa::FileEntry version, kessa::FileEntry current,
                                         kessa::FileEntry& result) {
  const std::shared_ptr<kessa::KessaClient> connection = session.client.get();
  if (!connection || session.closingConnection) fail(KessaFailure::kNotSignedIn, kSignInToRestore);
  const std::shared_ptr<kessa::SavedChangesStore> store = savedChangesStore();
  auto read = offMain([store, connection, current](std::stop_token) {
    return store->history(*connection, current, std::nullopt);
  });
  const kessa::LocalFileHistory history = co_await read;
  // The session may have changed during the read; stopping here keeps the restore from starting
  // for an account that is no longer signed in.
  if (session.client.get() != connection || session.closingConnection) {
    fail(KessaFailure::kNotSignedIn, kAccountChanged);
  }
  // The whole entry is compared, so a difference in any field that its comparison covers refuses
  // the restore with kChanged.
  if (history.current != current) fail(KessaFailure::kChanged, kFileChanged);
  auto restore = offMain([store, connection, current, version](std::stop_token stop) {
    return store->restoreLocalVersion(*connection, current, version, kessa::Uuid::random(), stop);
  });
  kessa::FileEntry restored = co_await restore;
  result = std::move(restored);
}

// Asks the service to restore an uploaded version. The local history is read first only to learn
// whether changes are still pending.
MainTask KessaModel::restoreUploadedVersion(kessa::FileVersion version, kessa::FileEntry uploaded,
                                            kessa::FileEntry localEntry) {
  const std::shared_ptr<kessa::KessaClient> connection = session.client.get();
  if (!connection) fail(KessaFailure::kNotSignedIn, kSignInToRestore);
  auto read = offMain([store = savedChangesStore(), connection, localEntry](std::stop_token) {
    return store->history(*connection, localEntry, std::nullopt);
  });
  const kessa::LocalFileHistory history = co_await read;
  if (session.client.get() != connection || session.closingConnection) {
    fail(KessaFailure::kNotSignedIn, kAccountChanged);
  }
  // Pending local changes refuse the restore, so they have to be dealt with first.
  if (history.hasPendingChanges) fail(KessaFailure::kConflict, kPendingBeforeRestore);
  // The uploaded file and the local entry must be on the same drive, since the request names only
  // the uploaded one.
  if (uploaded.drive != localEntry.drive) fail(KessaFailure::kInvalidData, kOtherDrive);
  auto send = offMain([connection, version, uploaded](std::stop_token stop) {
    // Sends the head known to the caller as the expected one, or empty text when the entry has
    // none.
    connection->rpc<kessa::FileEntry>("restore",
                                      {{"drive", uploaded.drive},
                                       {"path", uploaded.path},
                                       {"version", version.id},
                                       {"expected", uploaded.head.value_or("")}},
                                      stop);
  });
  // The entry returned by the service is not kept; a failed request reaches the caller as an
  // exception.
  co_await send;
}

}  // namespace varnex
