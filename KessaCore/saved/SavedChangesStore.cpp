/*
 * Finds which drive folders under the root have a write journal and gathers the state of those
 * journals. Both public entry points take the mutex and share the set of known drives, which
 * decides whether a missing folder means "no journal" or is an error. Folder names and, where
 * needed, the mount file settle whether a drive counts; inspect() then asks JournalInspector about
 * each one.
 */
#include "KessaCore/saved/SavedChangesStore.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/records/KessaIdentity.h"
#include "platform/FolderListing.h"
#include "platform/Json.h"
#include "platform/PrivateFiles.h"

namespace kessa {
namespace {

std::set<std::string> namesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  FolderListing::eachName(folder, [&](std::string_view name) { names.emplace(name); });
  return names;
}

// Only ENOENT counts as missing; other listing errors stay failures for the callers to rethrow.
bool isMissing(const std::system_error& error) { return error.code().value() == ENOENT; }

}  // namespace

bool SavedChangesStore::holdsJournal(const std::filesystem::path& folder,
                                     const std::set<std::string>& names) {
  // The folder's presence settles it, so an unreadable mount file does not matter for such a
  // drive.
  if (names.contains(kJournalFolderName)) return true;
  if (!names.contains(kMountFileName)) return false;
  const Json mount =
      json::parse(ByteView(PrivateFiles().read(folder / kMountFileName, kMountFileLimit)));
  if (!mount.is_object()) return false;
  // Only a JSON true counts: an absent key, false or the string "true" all give no journal.
  const auto durable = mount.find("durableWrites");
  return durable != mount.end() && durable->is_boolean() && durable->get<bool>();
}

std::optional<std::filesystem::path> SavedChangesStore::journalDirectory(const std::string& drive) {
  MutexLock lock(mutex_);
  return findJournal(drive);
}

std::optional<std::filesystem::path> SavedChangesStore::findJournal(const std::string& drive) {
  // Checked before the id is joined to the root, so a rejected string never becomes part of a
  // path.
  if (!KessaIdentity::uuid(drive)) {
    throw KessaFailure(KessaFailure::kInvalidInput, kInvalidDrive);
  }
  const std::filesystem::path folder = root_ / drive;
  std::set<std::string> names;
  try {
    names = namesIn(folder);
  } catch (const std::system_error& error) {
    if (isMissing(error) && !known_.contains(drive)) return std::nullopt;
    throw;
  }
  // A known drive skips the check and its mount file is not read again, so the returned folder may
  // no longer exist.
  if (!known_.contains(drive) && !holdsJournal(folder, names)) return std::nullopt;
  known_.insert(drive);
  return folder / kJournalFolderName;
}

std::vector<SavedDriveChanges> SavedChangesStore::inspect(const KessaClient& client) {
  MutexLock lock(mutex_);
  std::vector<std::filesystem::path> entries;
  try {
    entries = FolderListing::entries(root_);
  } catch (const std::system_error& error) {
    if (isMissing(error) && known_.empty()) return {};
    throw;
  }
  // Starting from the known drives keeps one whose folder has vanished in the list.
  std::set<std::string> candidates = known_;
  for (const std::filesystem::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (!KessaIdentity::uuid(name)) continue;
    if (holdsJournal(entry, namesIn(entry))) candidates.insert(name);
  }
  // Reached only when every folder could be examined; an exception in the loop leaves the known
  // set unchanged.
  known_.insert(candidates.begin(), candidates.end());

  // A set of ids is already in ascending byte order, which is the order of ids.
  std::vector<SavedDriveChanges> drives;
  for (const std::string& id : candidates) {
    SavedDriveChanges drive{.id = id,
                            .directory = root_ / id / kJournalFolderName,
                            .inspection = std::nullopt,
                            .issue = std::nullopt};
    // A failure is recorded as this drive's issue, so the remaining drives are still inspected.
    try {
      drive.inspection =
          JournalInspector::inspectForAccount(drive.directory, client.journalIdentity(id), id);
      if (!drive.inspection) continue;
    } catch (const KessaFailure& failure) {
      drive.issue = failure.message();
    } catch (const std::exception& failure) {
      drive.issue = failure.what();
    }
    drives.push_back(std::move(drive));
  }
  return drives;
}

}  // namespace kessa
