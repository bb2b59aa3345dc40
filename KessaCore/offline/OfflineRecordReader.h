// Reads verified revisions out of copy folders (formats: docs/offline-store.md): the current one
// that "ready.json" names, one revision folder against a known checksum, and the retained previous
// revisions. Every record is checked against its checksum and against itself before it is used;
// nothing is repaired or skipped. The caller holds the identity's store lock for every call. Safe
// for concurrent use; it borrows the metadata cache and the file system every call goes through,
// which must outlive it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/offline/OfflineMetadataCache.h"
#include "KessaCore/offline/OfflineRecord.h"
#include "KessaCore/offline/OfflineRevision.h"
#include "platform/FileSystem.h"

namespace kessa {

class OfflineRecordReader {
 public:
  // Stored bounds of the record files: never change.
  static constexpr std::int64_t kMaximumPointerBytes = 4096;
  static constexpr std::int64_t kMaximumRecordBytes = 16 * 1024 * 1024;

  explicit OfflineRecordReader(OfflineMetadataCache& metadata,
                               FileSystem& files = FileSystem::real())
      : metadata_(metadata), files_(files) {}

  // The verified current revision of `copyFolder`; none when the folder or its "ready.json" does
  // not exist. Throws KessaFailure 403 when the copy or revision folder is a symbolic link or no
  // folder, std::system_error when the revision folder is missing or "ready.json" cannot be read
  // (EINVAL above 4096 bytes), DecodingError for a pointer that does not decode, the
  // unverifiable-copy 422 for a revision that is not a UUID, and recordRevision's failures.
  std::optional<OfflineRevision> record(const std::filesystem::path& copyFolder) const;

  // The verified record of `revisionFolder`, whose "record.json" must hash to `checksum`. Taken
  // from the metadata cache while the file's stamp is unchanged; read, verified and cached again
  // otherwise. Throws KessaFailure 403 for a folder that is a link or no folder, the
  // unverifiable-copy 422 for a "record.json" that is missing, not a regular file of the user,
  // open to group or others, of another checksum or inconsistent (OfflineRecord::verify),
  // std::system_error when it cannot be read (EINVAL above 16 MiB), DecodingError when it does
  // not decode.
  std::shared_ptr<const OfflineRecord> recordRevision(const std::filesystem::path& revisionFolder,
                                                      const std::string& checksum) const;

  // The retained revisions of `copyFolder` in the order the folder lists them: folders named
  // "copy-" and a UUID, other than `current`, that hold "retained.json" (the checksum the
  // revision had while it was current). Throws the listing's std::system_error, and any failure
  // of reading "retained.json" or verifying a retained revision: nothing is skipped on error.
  std::vector<OfflineRevision> retainedRevisions(const std::filesystem::path& copyFolder,
                                                 const std::filesystem::path& current) const;

  // The copy folders of one identity folder: its entries named by 64 lowercase hexadecimal
  // digits, in the order the folder lists them; "store.lock" and every other name are left out.
  // Throws the listing's std::system_error.
  std::vector<std::filesystem::path> recordFolders(
      const std::filesystem::path& identityFolder) const;

  // The freshness key of a cached record: `checksum`, then ":"-prefixed decimal device, inode,
  // size, modification seconds and nanoseconds, and status-change seconds and nanoseconds from
  // lstat of the file. Any rewrite, replacement or touch of the file changes it.
  static std::string stamp(const std::string& checksum, const FileFacts& facts);

 private:
  // Whether anything, a dangling symbolic link included, stands at `path`; nothing stands
  // below a file. Throws std::system_error when the path cannot be examined.
  bool present(const std::filesystem::path& path) const;

  OfflineMetadataCache& metadata_;
  FileSystem& files_;
};

}  // namespace kessa
