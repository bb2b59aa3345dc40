// Finds where the offline store keeps the bytes of one version of a file: the file's own copy, a
// kept folder that holds it, or a retained previous revision of either. A damaged copy other than
// the file's own one counts as not holding the file, so that it cannot stop reads of healthy
// copies. The caller holds the identity's store lock. Safe for concurrent use; borrows the
// reader, which must outlive it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/offline/OfflineRecordReader.h"
#include "KessaCore/records/FileEntry.h"

namespace kessa {

class OfflineContentSearch {
 public:
  OfflineContentSearch(const OfflineRecordReader& reader, std::filesystem::path identityFolder)
      : reader_(reader), identityFolder_(std::move(identityFolder)) {}

  // The content folder (holding "content" and "hashes") of the kept version `entry` names; none
  // when no copy holds it. Looks, first hit winning: at the entry's own copy folder; at the
  // members of every copy folder's current revision; at every retained revision of every copy
  // folder, the revision itself and then its members. Throws the failures of reading the entry's
  // own copy (OfflineRecordReader::record) and of listing the identity folder; failures of other
  // copies are misses.
  std::optional<std::filesystem::path> contentFolder(const FileEntry& entry) const;

 private:
  std::optional<std::filesystem::path> ownCopy(const FileEntry& entry) const;
  std::optional<std::filesystem::path> keptMember(
      const FileEntry& entry, const std::string& key,
      const std::vector<std::filesystem::path>& folders) const;
  std::optional<std::filesystem::path> retainedRevision(
      const FileEntry& entry, const std::string& key,
      const std::vector<std::filesystem::path>& folders) const;

  const OfflineRecordReader& reader_;
  const std::filesystem::path identityFolder_;
};

}  // namespace kessa
