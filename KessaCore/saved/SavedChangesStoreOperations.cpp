// The store's operations on one drive's saved changes besides the inspection and the search:
// each finds the journal on the store, then reads it, or asks the host or the service, outside.
#include "KessaCore/client/KessaClient.h"
#include "KessaCore/drive/LocalHistoryControl.h"
#include "KessaCore/journal/JournalRetryRequest.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/saved/JournalConflictRecovery.h"
#include "KessaCore/saved/JournalFileReader.h"
#include "KessaCore/saved/SavedChangesStore.h"

namespace kessa {

// Looks up the journal under the mutex and pairs its directory with the identity the client gives
// for the drive. The lock ends on return, so the callers below read the journal without holding
// the store. An empty result means the drive has no journal here, and each caller decides for
// itself what that stands for.
std::optional<SavedChangesStore::Journal> SavedChangesStore::journal(const KessaClient& client,
                                                                     const std::string& drive) {
  MutexLock lock(mutex_);
  std::optional<std::filesystem::path> directory = findJournal(drive);
  if (!directory) return std::nullopt;
  return Journal{.directory = std::move(*directory), .identity = client.journalIdentity(drive)};
}

// Calls findJournal() itself instead of journal(), because journal() takes the same mutex and
// gives it up before the save.
void SavedChangesStore::requestRetry(const KessaClient& client, const std::string& drive,
                                     const Uuid& change) {
  // On the store from start to end: two requests never race to replace the file.
  MutexLock lock(mutex_);
  // The directory has to stay the right one until the request is written, so the lookup and the
  // save share one lock.
  const std::optional<std::filesystem::path> directory = findJournal(drive);
  if (!directory) throw KessaFailure(KessaFailure::kNotFound, kNoRetryQueue);
  JournalRetryRequest::save(*directory, client.journalIdentity(drive), drive, change);
}

// An empty optional means there is no journal to ask, which differs from a journal that answers
// with an empty list. Callers must keep the two apart, as only the first says nothing about the
// folder.
std::optional<std::vector<FileEntry>> SavedChangesStore::files(const KessaClient& client,
                                                               const std::string& drive,
                                                               const std::string& path,
                                                               bool recursive) {
  const std::optional<Journal> found = journal(client, drive);
  if (!found) return std::nullopt;
  return JournalFileReader::files(found->directory, found->identity, drive, path, recursive);
}

// With no journal the entry comes back as it was given, so a caller can pass any entry through
// without checking first.
FileEntry SavedChangesStore::uploadedEntry(const KessaClient& client, const FileEntry& entry) {
  const std::optional<Journal> found = journal(client, entry.drive);
  if (!found) return entry;
  return JournalFileReader::uploadedEntry(found->directory, found->identity, entry);
}

// With a journal the reader answers in full, `before` included. Without one, only a request for
// the start of the history can be met.
LocalFileHistory SavedChangesStore::history(const KessaClient& client, const FileEntry& entry,
                                            const std::optional<std::string>& before) {
  const std::optional<Journal> found = journal(client, entry.drive);
  if (found) return JournalFileReader::history(found->directory, found->identity, entry, before);
  // A `before` refers to a place in a history that was read earlier. With the journal gone that
  // place cannot be found, and answering with a fresh history would pass the newest state off as
  // older versions.
  if (before) throw KessaFailure(KessaFailure::kChanged, kEarlierHistoryGone);
  // With no local changes known, the entry stands both for the current file and for the uploaded
  // one.
  return LocalFileHistory{.current = entry, .uploaded = entry};
}

// A missing journal gives an empty list here, not an empty optional as in files(): without a
// journal there is nothing to recover, so callers need no third case.
std::vector<FileEntry> SavedChangesStore::recoverableFiles(const KessaClient& client,
                                                           const std::string& drive) {
  const std::optional<Journal> found = journal(client, drive);
  if (!found) return {};
  return JournalFileReader::recoverableFiles(found->directory, found->identity, drive);
}

// An empty result also covers entries that are refused outright. A size equal to the limit still
// passes; one byte more does not.
std::optional<Bytes> SavedChangesStore::cachedBytes(KessaClient& client, const FileEntry& entry) {
  // Refused before the journal is looked for, as the reader refuses them before it opens one.
  if (entry.kind == "directory" || entry.size > JournalFileReader::kCachedBytesLimit) {
    return std::nullopt;
  }
  const std::optional<Journal> found = journal(client, entry.drive);
  // Without a journal the client is asked for the whole file, from offset 0 for the entry's full
  // size. With one, the reader gets the client as well, so it can turn to it itself.
  if (!found) return client.cachedRead(entry, 0, entry.size);
  return JournalFileReader::cachedBytes(found->directory, found->identity, entry, client);
}

// Needs only the directory, so it asks journalDirectory() and not journal(), which would also work
// out the identity. The recovery gets the client, the recovery root and the stop token and does
// the rest.
RecoveredConflict SavedChangesStore::keepBoth(KessaClient& client, const std::string& drive,
                                              const Uuid& change,
                                              const std::filesystem::path& recoveryRoot,
                                              std::stop_token stop) {
  // The run computes the journal identity itself.
  const std::optional<std::filesystem::path> directory = journalDirectory(drive);
  if (!directory) throw KessaFailure(KessaFailure::kNotFound, kNoQueue);
  return JournalConflictRecovery::keepBoth(*directory, client, drive, change, recoveryRoot, stop);
}

// Changes no file itself: it packs the request and hands it to the host. The journal is looked up
// first, because both the identity in the request and the folder that leads to the host come from
// it.
FileEntry SavedChangesStore::restoreLocalVersion(const KessaClient& client,
                                                 const FileEntry& current, const FileEntry& version,
                                                 const Uuid& id, std::stop_token stop) {
  const std::optional<Journal> found = journal(client, current.drive);
  if (!found) throw KessaFailure(KessaFailure::kNotFound, kNoQueue);
  // The host serving the drive restores inside its own journal; its socket is named by the
  // drive folder, the journal folder's parent.
  const LocalHistoryRestore request{
      .id = id, .identity = found->identity, .expected = current, .version = version};
  // For a journal in D/J, the call gets D. Moving the journal deeper below the drive folder would
  // break this step.
  return LocalHistoryControl::restore(found->directory.parent_path(), request, stop);
}

// Unlike exportFile(), this never falls back to a download: without the journal it fails with
// kChanged, since the version asked for was listed from a journal that is no longer found.
void SavedChangesStore::exportVersion(KessaClient& client, const FileEntry& entry,
                                      const std::filesystem::path& destination,
                                      const FileExportObserver& progress, std::stop_token stop) {
  const std::optional<Journal> found = journal(client, entry.drive);
  if (!found) throw KessaFailure(KessaFailure::kChanged, kVersionGone);
  JournalFileReader::exportVersion(found->directory, found->identity, entry, client, destination,
                                   progress, stop);
}

// Chooses the source of the bytes: the journal when there is one, otherwise the service. The
// `folder` choice is passed on in both cases, so a folder export keeps control of when its folders
// are synced.
void SavedChangesStore::exportFile(KessaClient& client, const FileEntry& entry,
                                   const std::filesystem::path& destination, bool includingDeleted,
                                   const FileExportObserver& progress, std::stop_token stop,
                                   FileExportStage::FolderSync folder) {
  const std::optional<Journal> found = journal(client, entry.drive);
  if (found) {
    // The reader also gets the client, so an export that starts from the journal may still use the
    // service.
    JournalFileReader::exportFile(found->directory, found->identity, entry, client, destination,
                                  includingDeleted, progress, stop, folder);
  } else if (includingDeleted) {
    // A deleted file can only come from the journal. Downloading here would ask the service for a
    // file the caller allows to be deleted, so the export fails instead.
    throw KessaFailure(KessaFailure::kInvalidData, kLocalFileGone);
  } else {
    client.download(entry, destination, progress, stop, folder);
  }
}

}  // namespace kessa
