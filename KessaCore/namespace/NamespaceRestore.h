// The restore of a locally saved version of a file: nothing is rewound. A fresh copy of the
// chosen version is journaled under a hidden temporary name in the file's folder, from the same
// saved bytes, and then renamed over the file; the changes in between stay queued, so the
// service keeps the previous content as an older version. In the tree the copy takes the
// file's place at once. Each request id is remembered (fs_restores, the newest 100), so a
// repeated delivery answers with the copy it made the first time. docs/journal-namespace.md,
// "Restore", describes the table and the commands.
//
// Runs inside the caller's write transaction, which rolls everything back on any failure (the
// fs_restores table included). One operation at a time; the journal, the store and the clock
// must outlive the object.
#pragma once

#include <stop_token>

#include "KessaCore/journal/HeldJournal.h"
#include "KessaCore/namespace/NamespaceStore.h"
#include "KessaCore/records/FileEntry.h"
#include "platform/Clock.h"
#include "platform/Uuid.h"

namespace kessa {

class NamespaceRestore {
 public:
  static constexpr const char* kUsedForAnotherVersion =
      "This restore request was already used for a different version.";
  static constexpr const char* kFileChanged =
      "The file changed after you opened its history. Refresh and try again.";
  static constexpr const char* kChooseVersion = "Choose a version of this file.";
  static constexpr const char* kOtherFile = "This version belongs to a different file.";
  static constexpr const char* kRefresh =
      "Refresh version history. This local change may have finished uploading.";
  static constexpr const char* kTemporaryInUse = "The temporary restore name is in use. Try again.";
  // The name of the copy while it uploads: this, then a lower-case UUID. Seen by the service.
  static constexpr const char* kTemporaryPrefix = ".varnex-upload-";
  // Requests remembered after each restore.
  static constexpr int kRemembered = 100;

  NamespaceRestore(HeldJournal& journal, NamespaceStore& store, const Clock& clock)
      : journal_(journal), store_(store), clock_(clock) {}

  // Restores `version` (an entry of the file's local history) over the live file `expected`
  // and returns the copy's entry at the file's path; for an id already used with the same
  // entries, the entry of the copy it made, as it is now, with nothing written. Throws
  // KessaFailure 409 kUsedForAnotherVersion, 422 NamespaceStore::kIntegrity (a damaged
  // fs_restores row; a member whose newest link is not its last change; a saved row that
  // disagrees with its link; a restore among the chosen changes; a rebuilt size that is not
  // `version.size`), 404 NamespaceStore::kNotFound, 412 kFileChanged, 400 kChooseVersion (a
  // folder, or an entry of another drive), NamespaceHistory::lineage's 413, 403 kOtherFile, 412
  // kRefresh (the version is no longer pending or does not match), the temporary folder's 404
  // or 503 (NamespaceStore::parent), 409 kTemporaryInUse, the queue's and the store's failures
  // (quota 507, size 413, validation 400), the JSON reader's DecodingError for attributes that
  // are not an object of strings, and Cancelled before a chosen change.
  // REQUIRES: inside the caller's write transaction, the namespace enabled.
  FileEntry restore(const Uuid& id, const FileEntry& expected, const FileEntry& version,
                    std::stop_token stop = {});

 private:
  // The entry of an earlier request, or none when `id` is new.
  std::optional<FileEntry> repeated(const std::string& id, const std::string& digest);

  HeldJournal& journal_;
  NamespaceStore& store_;
  const Clock& clock_;
};

}  // namespace kessa
