// The store of offline copies of one support folder: "OfflineFiles" inside it, one folder per
// account and drive named by the drive's journal identity (layout and formats:
// docs/offline-store.md). A small value: every copy shares one metadata cache, and copies may be
// used from any thread at once. Processes and threads meet only through the store's files and
// the per-identity store lock; every read of a drive's copies runs inside that lock. Operations
// block the calling thread while they wait for the lock or the disk.
//
// The work is split by concern: OfflineStoreLock (the lock), OfflineRecordReader (records and
// listings of copy folders), OfflineContentSearch (which copy holds a version), OfflineBlockFile
// (store files and verified blocks), OfflineMetadataCache (decoded records in memory), OfflineKeep
// and OfflineFileDownload (writing a revision), OfflineRetention (pruning and removal) and
// OfflineTrash (deletions kept out of the lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "KessaCore/offline/OfflineBlockFile.h"
#include "KessaCore/offline/OfflineCopy.h"
#include "KessaCore/offline/OfflineDirectory.h"
#include "KessaCore/offline/OfflineFragment.h"
#include "KessaCore/offline/OfflineKeepEnvironment.h"
#include "KessaCore/offline/OfflineMetadataCache.h"
#include "KessaCore/offline/OfflinePointer.h"
#include "KessaCore/offline/OfflineRecord.h"
#include "KessaCore/offline/OfflineRevision.h"
#include "KessaCore/offline/OfflineStoreLock.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/transfers/FileExportProgress.h"
#include "platform/Bytes.h"
#include "platform/FileSystem.h"
#include "platform/ReadBuffer.h"
#include "platform/UniqueFd.h"

namespace kessa {

class OfflineTrash;

class OfflineFiles {
 public:
  using MetadataCache = OfflineMetadataCache;
  using Record = OfflineRecord;
  using Pointer = OfflinePointer;
  using Fragment = OfflineFragment;
  using Revision = OfflineRevision;

  // `length` bytes of `file`'s content at `offset`; called from up to three threads at once.
  using KeepRead = std::function<Bytes(const FileEntry& file, std::int64_t offset,
                                       std::int64_t length, std::stop_token)>;
  // Fails when the selection changed on the service since it was planned.
  using KeepValidate = std::function<void(std::stop_token)>;

  // The largest range one fragments() call serves.
  static constexpr std::int64_t kMaximumReadLength = 8 * 1024 * 1024;

  // The store under `support`, sharing `metadata` with every copy of this value, reaching its
  // content files through `files` (which must outlive every copy). Touches no file and cannot
  // fail.
  explicit OfflineFiles(std::filesystem::path support,
                        std::shared_ptr<MetadataCache> metadata = std::make_shared<MetadataCache>(),
                        FileSystem& files = FileSystem::real());

  const std::filesystem::path& support() const { return support_; }
  const std::shared_ptr<MetadataCache>& metadata() const { return metadata_; }
  FileSystem& fileSystem() const { return *files_; }
  // support / "OfflineFiles"
  std::filesystem::path storeFolder() const;
  // support / "OfflineFiles" / identity; only computed.
  std::filesystem::path identityFolder(std::string_view identity) const;

  // Runs `body` holding the store lock of `identity` and returns its result; `body`'s failure
  // passes out unchanged after the lock is released. Throws OfflineStoreLock's failures (422 for
  // a malformed identity, EACCES for a bad "store.lock"). `body` must not ask for the same
  // identity's lock again.
  template <class Body>
  decltype(auto) locked(std::string_view identity, Body&& body) const {
    OfflineStoreLock lock(storeFolder(), identity, PrivateFiles(*files_));
    return std::forward<Body>(body)();
  }

  // The copy folder of the entry with `inode`: identity folder / digest(inode). Only computed.
  std::filesystem::path folder(std::string_view identity, std::string_view inode) const;
  // The lowercase hexadecimal SHA-256 of `bytes` (a text counts as its UTF-8 bytes).
  static std::string digest(ByteView bytes);
  static std::string digest(std::string_view text);
  // Flushes a folder's entries to disk through `files`. Throws std::system_error EIO when the
  // folder cannot be opened (a symbolic link or no folder included) or flushed.
  static void syncDirectory(const std::filesystem::path& folder,
                            FileSystem& files = FileSystem::real());

  // REQUIRES: the store lock of the folder's identity is held.
  // The verified current revision of a copy folder, none when it has no "ready.json"
  // (OfflineRecordReader::record).
  std::optional<Revision> record(const std::filesystem::path& copyFolder) const;
  // The verified record of a revision folder (OfflineRecordReader::recordRevision).
  std::shared_ptr<const Record> recordRevision(const std::filesystem::path& revisionFolder,
                                               const std::string& checksum) const;
  // The retained revisions of a copy folder (OfflineRecordReader::retainedRevisions).
  std::vector<Revision> retainedRevisions(const std::filesystem::path& copyFolder,
                                          const std::filesystem::path& current) const;
  // The copy folders of `identity` (OfflineRecordReader::recordFolders).
  std::vector<std::filesystem::path> recordFolders(std::string_view identity) const;

  // The kept copies of `identity` in the order the store lists them, each with `previousBytes`
  // set (0 without retained revisions); empty, with no lock taken and nothing created, when the
  // identity has no folder. Any failure of any copy fails the whole listing.
  std::vector<OfflineCopy> copies(std::string_view identity) const;
  // The current record of every copy of `identity`, under the same rules as copies().
  std::vector<std::shared_ptr<const Record>> records(std::string_view identity) const;

  // The verified whole blocks of the kept version `entry` names that together cover
  // [offset, offset + length) cut at the entry's size, ascending and contiguous; an empty list
  // when a copy holds the version but the range is empty or starts at or past the end; none when
  // no copy holds it (also, without a lock, when the identity has no folder).
  // Throws the unverifiable-copy KessaFailure 422 for a negative offset, a length outside
  // 0...kMaximumReadLength or an overflowing end, and for a block or record that does not
  // verify; the failures of the lock, of the entry's own copy and of its content files pass
  // through (OfflineContentSearch). Each block's bytes are the buffer they were read into.
  std::optional<std::vector<Fragment>> fragments(const FileEntry& entry, std::string_view identity,
                                                 std::int64_t offset, std::int64_t length) const;

  // The saved listing of the folder at `path`: from the newest-saved copy that has one (equal
  // savedAt keeps the store's order), the first listing whose folder path is `path` byte for
  // byte, else, when none is, the first whose path is canonically equal to it (letter case and
  // a trailing "/" count). None when no copy holds the folder.
  // Throws records()'s failures.
  std::optional<OfflineDirectory> directory(std::string_view identity, std::string_view path) const;

  // Keeps a planned selection as a new revision of its copy and makes it current
  // (OfflineKeep::keep, which takes the store lock itself); `environment` gives the free space,
  // the clock and the revision names.
  OfflineCopy keepSelection(const FileEntry& root, const std::vector<FileEntry>& files,
                            const std::string& identity,
                            const std::vector<OfflineDirectory>& directories, const KeepRead& read,
                            const KeepValidate& validate, const FileExportObserver& progress,
                            std::stop_token stop = {},
                            OfflineKeepEnvironment environment = {}) const;

  // REQUIRES for the three below: the store lock of `identity` is held. What they set aside
  // goes into `trash`, which the caller empties after the lock.
  // The kept copy when it already holds exactly this plan (OfflineKeep::unchanged).
  std::optional<OfflineCopy> unchanged(const FileEntry& root, const std::vector<FileEntry>& files,
                                       const std::vector<OfflineDirectory>& directories,
                                       const std::string& identity, OfflineTrash& trash) const;
  // Removes the kept copy of `inode` with every revision (OfflineRetention::remove).
  void remove(std::string_view identity, std::string_view inode, OfflineTrash& trash) const;

  // Opens one store file safely (OfflineBlockFile::open).
  static UniqueFd open(const std::filesystem::path& file, bool write,
                       FileSystem& files = FileSystem::real());
  // One verified content block (OfflineBlockFile::verifiedBlock).
  static ReadBuffer verifiedBlock(const UniqueFd& content, const UniqueFd& hashes,
                                  std::int64_t index, std::int64_t count,
                                  FileSystem& files = FileSystem::real());

 private:
  // Calls `visit` with each copy folder and its current revision, under the store lock; skips
  // copy folders without "ready.json". Nothing when the identity has no folder.
  template <class Visit>
  void eachCurrent(std::string_view identity, Visit visit) const;

  std::filesystem::path support_;
  std::shared_ptr<MetadataCache> metadata_;  // never null
  FileSystem* files_;
};

}  // namespace kessa
