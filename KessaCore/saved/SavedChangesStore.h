// The app's one entry to the write journals of all drives on this computer. Each drive has a
// folder named by its id under `root` ("Mounts" in the support folder); a drive that saves its
// writes durably keeps its journal in "write-journal" there, written by the drive's journal host
// from its own process. The store finds these journals, inspects them read-only and remembers
// every drive it has seen, so that a journal seen once stays in view (with an issue) after its
// folder has gone. Its other operations find a drive's journal the same way and then hand the
// work to the journal reader, the drive's running journal host or the service.
//
// Thread-safety: a serialized object, safe for use from any thread. inspect(),
// journalDirectory() and requestRetry() run wholly on the store, one at a time; every other
// operation holds the store only while it finds the journal, and reads the journal, waits for
// the host or the service outside it, so that the store serves other calls meanwhile. Only
// keepBoth() writes a journal, holding its writer lock for that run alone; otherwise the store
// writes nothing but "retry.json" beside a journal, and holds no journal open between calls.
//
// Every operation that names a drive (`drive`, or the drive of the entry it takes) first throws
// what journalDirectory() throws; "without a journal" below means it answered none.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "KessaCore/namespace/LocalFileHistory.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/recovery/DriveSearchResults.h"
#include "KessaCore/recovery/JournalSearchSnapshot.h"
#include "KessaCore/recovery/RecoveredConflict.h"
#include "KessaCore/recovery/SavedDriveChanges.h"
#include "KessaCore/transfers/FileExportProgress.h"
#include "KessaCore/transfers/FileExportStage.h"
#include "platform/Bytes.h"
#include "platform/Mutex.h"
#include "platform/Uuid.h"

namespace kessa {

class KessaClient;

class SavedChangesStore {
 public:
  // Names in a drive folder; written by the app when it mounts a drive: never change.
  static constexpr const char* kJournalFolderName = "write-journal";
  static constexpr const char* kMountFileName = "mount.json";
  // The largest "mount.json" read; a longer one fails as unreadable.
  static constexpr std::int64_t kMountFileLimit = 1 << 20;
  static constexpr const char* kInvalidDrive = "Invalid drive identity.";
  static constexpr const char* kNoRetryQueue = "No saved upload queue was found for this drive.";
  static constexpr const char* kNoQueue = "The saved upload queue was not found.";
  static constexpr const char* kEarlierHistoryGone =
      "Refresh version history. These local changes may have finished uploading.";
  static constexpr const char* kVersionGone =
      "Refresh version history. This local change may have finished uploading.";
  static constexpr const char* kLocalFileGone = "The saved local file is no longer available.";
  static constexpr const char* kTooManyMatches =
      "Too many matches. Search a more specific file name after folder changes finish uploading.";
  static constexpr const char* kChangedDuringSearch =
      "Files changed during search. Search again when the save finishes.";
  // The most service entries one search pass keeps.
  static constexpr std::size_t kMostSearchEntries = 30'000;
  // The passes a search makes before it gives up on a journal that keeps changing.
  static constexpr int kSearchPasses = 3;

  // Touches no file.
  explicit SavedChangesStore(std::filesystem::path root) : root_(std::move(root)) {}

  // The saved changes of every drive with a journal (or set up to have one), in ascending order
  // of the drive ids; `client` gives each drive's journal identity. A drive whose journal cannot
  // be inspected gets an entry with the issue; another account's journal with nothing waiting
  // gets none. Returns an empty list when `root` does not exist and no drive is known yet.
  // Throws std::system_error when `root` cannot be listed otherwise, or a drive folder named by
  // an identity cannot be listed (a plain file so named included: refusing the whole list keeps
  // such a drive from looking safe to drop); the bounded reader's std::system_error and
  // DecodingError for a "mount.json" that cannot be read or is no JSON.
  std::vector<SavedDriveChanges> inspect(const KessaClient& client) EXCLUDES(mutex_);

  // The journal folder of `drive` when the drive has, or is set up to have, a write journal;
  // none when its folder does not exist and it was never seen. Throws KessaFailure 400
  // kInvalidDrive for an id that is not a drive identity; std::system_error for a known drive
  // whose folder has gone or a folder that cannot be listed; what inspect() throws for
  // "mount.json".
  std::optional<std::filesystem::path> journalDirectory(const std::string& drive) EXCLUDES(mutex_);

  const std::filesystem::path& root() const { return root_; }

  // Asks the journal host of `drive` to send the blocked change `change` again: writes
  // "retry.json" into the journal folder (JournalRetryRequest::save) and returns without
  // waiting for the host. Throws 404 kNoRetryQueue without a journal, and what
  // JournalRetryRequest::save throws (409 when `change` is not the blocked head of the queue;
  // nothing is written then).
  void requestRetry(const KessaClient& client, const std::string& drive, const Uuid& change)
      EXCLUDES(mutex_);

  // Keep-both recovery of the blocked change `change` of `drive` while the drive is not
  // mounted (JournalConflictRecovery::keepBoth on its journal folder), the recovery folder made
  // under `recoveryRoot`; runs outside the store. Throws 404 kNoQueue without a journal, and
  // what JournalConflictRecovery::keepBoth throws.
  RecoveredConflict keepBoth(KessaClient& client, const std::string& drive, const Uuid& change,
                             const std::filesystem::path& recoveryRoot, std::stop_token stop = {})
      EXCLUDES(mutex_);

  // The journal's view of the folder `path` of `drive`, one level or the whole subtree
  // (JournalFileReader::files); none without a journal.
  std::optional<std::vector<FileEntry>> files(const KessaClient& client, const std::string& drive,
                                              const std::string& path, bool recursive)
      EXCLUDES(mutex_);
  // `entry` as last uploaded (JournalFileReader::uploadedEntry); `entry` itself without a
  // journal.
  FileEntry uploadedEntry(const KessaClient& client, const FileEntry& entry) EXCLUDES(mutex_);
  // One page of the file's local history (JournalFileReader::history). Without a journal: the
  // entry alone, as current and uploaded, with no changes; 412 kEarlierHistoryGone when
  // `before` asks for an earlier page.
  LocalFileHistory history(const KessaClient& client, const FileEntry& entry,
                           const std::optional<std::string>& before) EXCLUDES(mutex_);
  // The files with unsent local changes (JournalFileReader::recoverableFiles); empty without a
  // journal.
  std::vector<FileEntry> recoverableFiles(const KessaClient& client, const std::string& drive)
      EXCLUDES(mutex_);
  // The saved content of a small file (JournalFileReader::cachedBytes), never from the
  // network; without a journal, the client's caches alone. None for a folder or a file over
  // JournalFileReader::kCachedBytesLimit, before any journal is looked for.
  std::optional<Bytes> cachedBytes(KessaClient& client, const FileEntry& entry) EXCLUDES(mutex_);

  // Brings the local version `version` of the file `current` back, inside the journal host
  // that serves the drive (LocalHistoryControl::restore with the request `id`), and returns the
  // restored file. The store opens no journal. Throws 404 kNoQueue without a journal, and what
  // LocalHistoryControl::restore throws (503 when no host of this app serves the drive,
  // Cancelled).
  FileEntry restoreLocalVersion(const KessaClient& client, const FileEntry& current,
                                const FileEntry& version, const Uuid& id, std::stop_token stop = {})
      EXCLUDES(mutex_);

  // Writes the local version `entry` of a file's history into `destination`
  // (JournalFileReader::exportVersion). Throws 412 kVersionGone without a journal.
  void exportVersion(KessaClient& client, const FileEntry& entry,
                     const std::filesystem::path& destination, const FileExportObserver& progress,
                     std::stop_token stop = {}) EXCLUDES(mutex_);
  // Writes the file `entry` as it is saved now into `destination`
  // (JournalFileReader::exportFile). Without a journal: 422 kLocalFileGone with
  // `includingDeleted`, else the cloud file (KessaClient::download). `folder`: who syncs the
  // destination's folder (FileExportStage).
  void exportFile(KessaClient& client, const FileEntry& entry,
                  const std::filesystem::path& destination, bool includingDeleted,
                  const FileExportObserver& progress, std::stop_token stop = {},
                  FileExportStage::FolderSync folder = FileExportStage::FolderSync::afterRename)
      EXCLUDES(mutex_);

  // The journal's answer alone to a search of `drive` for `query` (JournalSearchSnapshot::
  // cached); none without a journal. Never calls the service.
  std::optional<DriveSearchResults> cachedSearch(const KessaClient& client,
                                                 const std::string& drive, const std::string& query)
      EXCLUDES(mutex_);
  // The service's search of `drive` for `query` (and for the old locations of folders moved
  // locally) with the journal's local tree laid over it. A pass whose journal changed between
  // its two snapshots (its namespace generation moved) is run again, kSearchPasses times at
  // most. When the service cannot be reached (KessaClient::connectionUnavailable) the journal's
  // cached answer is given instead, or, without a journal, that failure thrown. Throws
  // Cancelled when `stop` asks to stop, checked before each pass, each service call, after a
  // failure and before the merge: never the cached answer then; 413 kTooManyMatches over
  // kMostSearchEntries service entries in one pass; 409 kChangedDuringSearch after
  // kSearchPasses changed passes; the service's and the journal reader's other failures.
  DriveSearchResults search(KessaClient& client, const std::string& drive, const std::string& query,
                            std::stop_token stop = {}) EXCLUDES(mutex_);

 private:
  // A drive's journal folder with this account's journal identity for it.
  struct Journal {
    std::filesystem::path directory;
    std::string identity;
  };

  // Whether the names of a drive folder (`folder` itself) make it a drive with a journal.
  static bool holdsJournal(const std::filesystem::path& folder, const std::set<std::string>& names);
  // journalDirectory() on the held store.
  std::optional<std::filesystem::path> findJournal(const std::string& drive) REQUIRES(mutex_);
  // The journal of `drive` and its identity, found on the store; none without a journal.
  std::optional<Journal> journal(const KessaClient& client, const std::string& drive)
      EXCLUDES(mutex_);
  // The snapshot of the journal's local tree (JournalFileReader::searchSnapshot); none without
  // a journal.
  std::optional<JournalSearchSnapshot> searchSnapshot(const KessaClient& client,
                                                      const std::string& drive) EXCLUDES(mutex_);

  const std::filesystem::path root_;
  Mutex mutex_;
  // Drives resolved or listed during the store's life; only ever grows.
  std::set<std::string> known_ GUARDED_BY(mutex_);
};

}  // namespace kessa
