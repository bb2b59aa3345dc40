/*
 * Ties the parts of the offline store together behind one value: it computes paths, takes the
 * identity's lock and hands the work to short-lived helpers that share its metadata cache. Listing
 * and content reads first check that the identity has a folder, then do all their disk work inside
 * the lock. What they return stays usable after the lock is released, because records are shared
 * and blocks own their bytes. Keeping, checking and removing copies are passed straight on to the
 * helpers.
 */
#include "KessaCore/offline/OfflineFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/offline/OfflineContentSearch.h"
#include "KessaCore/offline/OfflineKeep.h"
#include "KessaCore/offline/OfflineRecordReader.h"
#include "KessaCore/offline/OfflineRetention.h"
#include "KessaCore/offline/UnverifiableCopy.h"
#include "platform/PrivateFiles.h"
#include "platform/Saturating.h"
#include "platform/Sha256.h"
#include "platform/SharedBytes.h"
#include "platform/UnicodeText.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

// Whether anything, a symbolic link included, stands at `path`; throws std::system_error when
// that cannot be told.
bool present(const fs::path& path, FileSystem& files) {
  // The false argument keeps stat from following a final link, so a dangling link still counts as
  // present.
  return files.stat(path, false).has_value();
}

}  // namespace

OfflineFiles::OfflineFiles(fs::path support, std::shared_ptr<MetadataCache> metadata,
                           FileSystem& files)
    : support_(std::move(support)), metadata_(std::move(metadata)), files_(&files) {}

fs::path OfflineFiles::storeFolder() const { return support_ / "OfflineFiles"; }

fs::path OfflineFiles::identityFolder(std::string_view identity) const {
  return storeFolder() / identity;
}

fs::path OfflineFiles::folder(std::string_view identity, std::string_view inode) const {
  return identityFolder(identity) / digest(inode);
}

std::string OfflineFiles::digest(ByteView bytes) { return Sha256::hex(bytes); }

std::string OfflineFiles::digest(std::string_view text) { return Sha256::hex(text); }

void OfflineFiles::syncDirectory(const fs::path& folder, FileSystem& files) {
  PrivateFiles(files).syncFolder(folder, EIO);
}

std::optional<OfflineFiles::Revision> OfflineFiles::record(const fs::path& copyFolder) const {
  // A reader is built for each call, but decoded records outlive it in the shared metadata cache.
  return OfflineRecordReader(*metadata_, *files_).record(copyFolder);
}

std::shared_ptr<const OfflineFiles::Record> OfflineFiles::recordRevision(
    const fs::path& revisionFolder, const std::string& checksum) const {
  return OfflineRecordReader(*metadata_, *files_).recordRevision(revisionFolder, checksum);
}

std::vector<OfflineFiles::Revision> OfflineFiles::retainedRevisions(const fs::path& copyFolder,
                                                                    const fs::path& current) const {
  return OfflineRecordReader(*metadata_, *files_).retainedRevisions(copyFolder, current);
}

std::vector<fs::path> OfflineFiles::recordFolders(std::string_view identity) const {
  return OfflineRecordReader(*metadata_, *files_).recordFolders(identityFolder(identity));
}

template <class Visit>
void OfflineFiles::eachCurrent(std::string_view identity, Visit visit) const {
  // An identity that never kept anything is answered without creating its folder.
  if (!present(identityFolder(identity), *files_)) return;
  // The visitor runs with the lock held, so it must not call anything that asks for the same
  // identity's lock, such as copies() or records().
  locked(identity, [&] {
    for (const fs::path& copyFolder : recordFolders(identity)) {
      // A failure while reading one record leaves the loop and ends the whole visit; only a copy
      // folder without a current revision is skipped.
      if (auto current = record(copyFolder)) visit(copyFolder, *current);
    }
  });
}

std::vector<OfflineCopy> OfflineFiles::copies(std::string_view identity) const {
  std::vector<OfflineCopy> result;
  eachCurrent(identity, [&](const fs::path& copyFolder, const Revision& current) {
    // Works on its own copy, because the record is const and shared, and previousBytes must not be
    // written into it.
    OfflineCopy copy = current.record->copy;
    std::int64_t previous = 0;
    for (const Revision& retained : retainedRevisions(copyFolder, current.folder)) {
      // Sizes come from stored records, so the sum stops at the int64 maximum instead of
      // overflowing.
      previous = saturatingAdd(previous, retained.record->copy.retainedBytes());
    }
    copy.previousBytes = previous;
    result.push_back(std::move(copy));
  });
  return result;
}

std::vector<std::shared_ptr<const OfflineFiles::Record>> OfflineFiles::records(
    std::string_view identity) const {
  std::vector<std::shared_ptr<const Record>> result;
  eachCurrent(identity,
              [&](const fs::path&, const Revision& current) { result.push_back(current.record); });
  return result;
}

std::optional<std::vector<OfflineFiles::Fragment>> OfflineFiles::fragments(
    const FileEntry& entry, std::string_view identity, std::int64_t offset,
    std::int64_t length) const {
  // The end is tested by subtraction, because offset + length could itself overflow. By then
  // length is known to lie between 0 and the maximum, so the subtraction is in range. With length
  // 20, an offset 10 below the int64 maximum is refused.
  if (offset < 0 || length < 0 || length > kMaximumReadLength ||
      offset > std::numeric_limits<std::int64_t>::max() - length) {
    throw unverifiableCopy();
  }
  if (!present(identityFolder(identity), *files_)) return std::nullopt;
  // The lock is held until the last block is read, so that work done under the same lock cannot
  // set the revision aside between finding its folder and reading its files.
  return locked(identity, [&]() -> std::optional<std::vector<Fragment>> {
    const OfflineRecordReader reader(*metadata_, *files_);
    const auto contentFolder =
        OfflineContentSearch(reader, identityFolder(identity)).contentFolder(entry);
    // None tells the caller that no copy holds this version, unlike the empty list below, which
    // means the copy exists but the range has no bytes.
    if (!contentFolder) return std::nullopt;
    CacheDirectory::requireDirectory(*contentFolder, *files_);

    std::vector<Fragment> blocks;
    const std::int64_t available = entry.size - offset;
    // Returns before the files are opened, so an empty range, or one at or past the end, checks no
    // block.
    if (available < 0 || std::min(length, available) < 1) return blocks;
    const std::int64_t end = offset + std::min(length, available);
    const UniqueFd content = open(*contentFolder / "content", false, *files_);
    const UniqueFd hashes = open(*contentFolder / "hashes", false, *files_);
    // Whole blocks are returned, since a digest covers a full block. For a 10 MiB file, offset 5
    // MiB and length 4 MiB give an end of 9 MiB. The first pass reads block 1 from 4 MiB and moves
    // to 8 MiB; the second reads the 2 MiB left in block 2 and moves to 10 MiB, which ends the
    // loop. The caller gets fragments at 4 and 8 MiB and must cut them to its range.
    for (std::int64_t position = offset; position < end;) {
      const std::int64_t index = position / OfflineBlockFile::kBlockSize;
      const std::int64_t blockStart = index * OfflineBlockFile::kBlockSize;
      // The last block may be shorter than the rest. Position is below the entry's size here, so
      // the length is at least 1 and the loop moves forward.
      const std::int64_t blockLength =
          std::min(OfflineBlockFile::kBlockSize, entry.size - blockStart);
      ReadBuffer bytes = verifiedBlock(content, hashes, index, blockLength, *files_);
      position = blockStart + static_cast<std::int64_t>(bytes.size());
      blocks.push_back(Fragment{blockStart, SharedBytes::owning(std::move(bytes))});
    }
    return blocks;
  });
}

std::optional<OfflineDirectory> OfflineFiles::directory(std::string_view identity,
                                                        std::string_view path) const {
  // The lock is already released when the search below runs; the shared pointers keep the records
  // alive.
  std::vector<std::shared_ptr<const Record>> saved = records(identity);
  // Newest first, so the first match in a pass comes from the latest save. The sort must be stable
  // to keep the store's order among equal times.
  std::stable_sort(saved.begin(), saved.end(), [](const auto& first, const auto& second) {
    return first->copy.savedAt > second->copy.savedAt;
  });
  // The path as spelled first: a folder's twin in another Unicode normal form is another
  // folder. A listing kept under an equivalent spelling serves only when none is spelled so.
  for (const bool exact : {true, false}) {
    // Each pass covers all copies, so an older copy with the exact spelling wins over a newer one
    // with an equivalent spelling.
    for (const auto& record : saved) {
      for (const OfflineDirectory& listing : record->directories) {
        if (exact ? listing.entry.path == path
                  : UnicodeText::canonicallyEqual(listing.entry.path, path)) {
          return listing;
        }
      }
    }
  }
  return std::nullopt;
}

OfflineCopy OfflineFiles::keepSelection(const FileEntry& root, const std::vector<FileEntry>& files,
                                        const std::string& identity,
                                        const std::vector<OfflineDirectory>& directories,
                                        const KeepRead& read, const KeepValidate& validate,
                                        const FileExportObserver& progress, std::stop_token stop,
                                        OfflineKeepEnvironment environment) const {
  // Must not be called inside locked() for the same identity, because the keeper takes that lock
  // itself.
  return OfflineKeep(*this, std::move(environment))
      .keep(root, files, identity, directories, read, validate, progress, stop);
}

std::optional<OfflineCopy> OfflineFiles::unchanged(const FileEntry& root,
                                                   const std::vector<FileEntry>& files,
                                                   const std::vector<OfflineDirectory>& directories,
                                                   const std::string& identity,
                                                   OfflineTrash& trash) const {
  // Unlike keepSelection, this relies on the caller's lock, as does remove() below.
  return OfflineKeep(*this, {}).unchanged(root, files, directories, identity, trash);
}

void OfflineFiles::remove(std::string_view identity, std::string_view inode,
                          OfflineTrash& trash) const {
  OfflineRetention(*this).remove(identity, inode, trash);
}

UniqueFd OfflineFiles::open(const fs::path& file, bool write, FileSystem& files) {
  return OfflineBlockFile::open(file, write, files);
}

ReadBuffer OfflineFiles::verifiedBlock(const UniqueFd& content, const UniqueFd& hashes,
                                       std::int64_t index, std::int64_t count, FileSystem& files) {
  return OfflineBlockFile::verifiedBlock(content, hashes, index, count, files);
}

}  // namespace kessa
