#include "KessaCore/offline/OfflineRetention.h"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/records/KessaIdentity.h"
#include "platform/FileLock.h"
#include "platform/PrivateFiles.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

// The drive's writer lock, taken without waiting; none when the file cannot be opened (it is
// never created here), is no regular file of the user, or is held by a journal writer.
std::optional<FileLock> tryWriterLock(const fs::path& journalFolder, FileSystem& files) {
  try {
    UniqueFd fd = PrivateFiles(files).open(journalFolder / JournalDatabase::kLockName, O_RDWR,
                                           PrivateFiles::Check::owned);
    if (!files.lock(fd.get(), false)) return std::nullopt;
    return FileLock::holding(std::move(fd));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::set<std::string> OfflineRetention::versions(const OfflineRecord& record) {
  std::set<std::string> heads;
  const auto add = [&](const FileEntry& entry) {
    if (entry.head) heads.insert(*entry.head);
  };
  if (record.members) {
    for (const auto& [key, member] : *record.members) add(member);
  } else {
    add(record.copy.entry);
  }
  return heads;
}

void OfflineRetention::prune(const fs::path& copyFolder, const fs::path& current,
                             const std::string& identity, const std::string& drive,
                             OfflineTrash& trash) const {
  const std::vector<OfflineRevision> retained = store_.retainedRevisions(copyFolder, current);
  if (retained.empty()) return;
  // The drive id comes from the service; only an identity may become a path component.
  if (!KessaIdentity::uuid(drive)) return;

  const fs::path journalFolder = store_.support() / "Mounts" / drive / "write-journal";
  std::set<std::string> referenced;
  // Held from the reading of the references to the last rename, so that no journal writer can
  // start meanwhile and rest on a version that goes. Kept short: a journal host starting now is
  // refused.
  std::optional<FileLock> writer;
  if (store_.fileSystem().stat(journalFolder, false)) {
    writer = tryWriterLock(journalFolder, store_.fileSystem());
    if (!writer) return;
    try {
      referenced = JournalInspector::referencedVersions(journalFolder, identity, drive);
    } catch (const std::exception&) {
      return;
    }
  }
  for (const OfflineRevision& revision : retained) {
    const std::set<std::string> held = versions(*revision.record);
    const bool needed = std::any_of(held.begin(), held.end(), [&](const std::string& version) {
      return referenced.contains(version);
    });
    if (!needed) trash.discard(revision.folder);
  }
}

void OfflineRetention::remove(std::string_view identity, std::string_view inode,
                              OfflineTrash& trash) const {
  const fs::path copyFolder = store_.folder(identity, inode);
  if (!store_.fileSystem().stat(copyFolder, false)) return;
  CacheDirectory::requireDirectory(copyFolder);
  trash.discard(copyFolder);
  OfflineFiles::syncDirectory(store_.identityFolder(identity), store_.fileSystem());
}

}  // namespace kessa
