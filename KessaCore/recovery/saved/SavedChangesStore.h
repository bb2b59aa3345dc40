// The app's one entry to the write journals of all drives on this computer. Each drive has a
// folder named by its id under `root` ("Mounts" in the support folder); a drive that saves its
// writes durably keeps its journal in "write-journal" there, written by the drive's journal host
// from its own process. The store finds these journals, inspects them read-only and remembers
// every drive it has seen, so that a journal seen once stays in view (with an issue) after its
// folder has gone.
//
// Thread-safety: a serialized object; its operations run one at a time, on any thread. It never
// writes a journal, never takes a journal's writer lock and holds no journal open between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KessaCore/recovery/SavedDriveChanges.h"
#include "platform/Mutex.h"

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

 private:
  // Whether the names of a drive folder (`folder` itself) make it a drive with a journal.
  static bool holdsJournal(const std::filesystem::path& folder, const std::set<std::string>& names);

  const std::filesystem::path root_;
  Mutex mutex_;
  // Drives resolved or listed during the store's life; only ever grows.
  std::set<std::string> known_ GUARDED_BY(mutex_);
};

}  // namespace kessa
