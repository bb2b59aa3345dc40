// One page, or several joined pages, of one file's uploaded history, newest first. Immutable
// value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/FileVersion.h"

namespace kessa {

class UploadedFileHistory {
 public:
  UploadedFileHistory(FileEntry entry, std::vector<FileVersion> versions,
                      std::optional<std::string> nextCursor)
      : entry_(std::move(entry)),
        versions_(std::move(versions)),
        nextCursor_(std::move(nextCursor)) {}

  // The file as the service described it for the first page; its head is the snapshot.
  const FileEntry& entry() const { return entry_; }
  const std::vector<FileVersion>& versions() const { return versions_; }
  // The cursor of the next, older page; none at the end.
  const std::optional<std::string>& nextCursor() const { return nextCursor_; }

  // This history followed by `next`. Throws KessaFailure 412 "The uploaded history changed.
  // Refresh version history." when `next` belongs to another drive, inode or snapshot, or
  // repeats a version already held.
  UploadedFileHistory appending(const UploadedFileHistory& next) const;

 private:
  FileEntry entry_;
  std::vector<FileVersion> versions_;
  std::optional<std::string> nextCursor_;
};

}  // namespace kessa
