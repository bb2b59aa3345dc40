// The per-drive layout of the disk range cache: each drive folder, under a folder of drive
// folders or given directly, holds its own generation and is pruned after every change to at
// most `limit` bytes and 2,048 range files, oldest use first (docs/range-cache-folders.md).
// Immutable after construction; safe for concurrent use (the drive folder's lock serialises the
// file work).
#pragma once

#include <cstdint>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/caches/DiskRangeLayout.h"

namespace kessa {

class PerDriveRangeLayout final : public DiskRangeLayout {
 public:
  // Range files one drive folder keeps at the most, and entries of one version folder that are
  // still read or copied.
  static constexpr std::size_t kFileLimit = 2048;

  // Every file call goes through `files`, which must outlive the layout.
  // REQUIRES: `location` is mountsRoot or driveDirectory.
  PerDriveRangeLayout(ContentCacheLocation location, std::int64_t limit,
                      FileSystem& files = FileSystem::real())
      : location_(std::move(location)), limit_(limit), files_(files) {}

  void withDrive(std::string_view drive, bool mutating,
                 const std::function<void(Drive&)>& body) const override;
  // The drive folder's content-cache-generation.
  std::filesystem::path generationFile(std::string_view drive) const override;

  // Deletes range files of `folder`, oldest modification date first (ties in listing order),
  // until its range files hold at most `limit` bytes and number at most kFileLimit. Files that
  // cannot be examined are left out of the count; failures are ignored. Works through the
  // folder's file system.
  // REQUIRES: called inside folder.locked().
  static void prune(const CacheDirectory& folder, std::int64_t limit);

 private:
  // Constant after construction.
  const ContentCacheLocation location_;
  const std::int64_t limit_;
  FileSystem& files_;
};

}  // namespace kessa
