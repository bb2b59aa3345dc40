/*
 * Resolves a file version to the folder that holds its bytes by trying three places in turn, from
 * the cheapest to the widest. The file's own copy is asked first and its failures reach the
 * caller. The two later passes walk one shared list of copy folders and go through a helper that
 * turns a failure in one folder into a miss.
 */
#include "KessaCore/offline/OfflineContentSearch.h"

#include <system_error>

#include "KessaCore/offline/CanonicalEntry.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Sha256.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

// The member of `record` stored under `key` when it is this version of `entry`.
bool holdsMember(const OfflineRecord& record, const std::string& key, const FileEntry& entry) {
  // A record without a member table cannot hold the entry as a member.
  if (!record.members) return false;
  const auto found = record.members->find(key);
  // The key comes from the inode alone, so drive, head and size are still compared to tell
  // versions apart.
  return found != record.members->end() && CanonicalEntry::sameMember(found->second, entry);
}

// A directory's own record has no content of its own to serve; its files are found through its
// members.
bool holdsFile(const OfflineRecord& record, const FileEntry& entry) {
  return !record.copy.entry.isDirectory() && record.copy.matches(entry);
}

// The first hit of `search` over `folders`. A failure counts as a miss of that copy folder: a
// damaged copy of another item must not stop reads that other copies can answer.
template <class Search>
std::optional<fs::path> firstHit(const std::vector<fs::path>& folders, Search search) {
  for (const fs::path& folder : folders) {
    try {
      // The try sits inside the loop, so a failure skips one folder and the search goes on. Other
      // exception types pass out.
      if (auto found = search(folder)) return found;
    } catch (const KessaFailure&) {
    } catch (const std::system_error&) {
    } catch (const DecodingError&) {
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> OfflineContentSearch::contentFolder(const FileEntry& entry) const {
  // Called outside firstHit, so damage to the entry's own copy is reported and not hidden by a hit
  // elsewhere.
  if (auto own = ownCopy(entry)) return own;
  // One digest serves twice: as the key in a record's members and as the name of the member's
  // folder inside the revision.
  const std::string key = Sha256::hex(entry.inode);
  const std::vector<fs::path> folders = reader_.recordFolders(identityFolder_);
  if (auto member = keptMember(entry, key, folders)) return member;
  return retainedRevision(entry, key, folders);
}

std::optional<fs::path> OfflineContentSearch::ownCopy(const FileEntry& entry) const {
  const auto current = reader_.record(identityFolder_ / Sha256::hex(entry.inode));
  if (current && holdsFile(*current->record, entry)) return current->folder;
  return std::nullopt;
}

std::optional<fs::path> OfflineContentSearch::keptMember(
    const FileEntry& entry, const std::string& key, const std::vector<fs::path>& folders) const {
  return firstHit(folders, [&](const fs::path& folder) -> std::optional<fs::path> {
    const auto current = reader_.record(folder);
    if (current && holdsMember(*current->record, key, entry)) return current->folder / key;
    return std::nullopt;
  });
}

std::optional<fs::path> OfflineContentSearch::retainedRevision(
    const FileEntry& entry, const std::string& key, const std::vector<fs::path>& folders) const {
  return firstHit(folders, [&](const fs::path& folder) -> std::optional<fs::path> {
    const auto current = reader_.record(folder);
    if (!current) return std::nullopt;
    // Passing the current folder lets the reader tell it from the retained ones.
    for (const OfflineRevision& revision : reader_.retainedRevisions(folder, current->folder)) {
      if (holdsFile(*revision.record, entry)) return revision.folder;
      if (holdsMember(*revision.record, key, entry)) return revision.folder / key;
    }
    return std::nullopt;
  });
}

}  // namespace kessa
