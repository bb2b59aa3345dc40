// The per-drive layout of the disk range cache: each drive folder, under a folder of drive
// folders or given directly, holds its own generation and is bounded to `limit` bytes and 2,048
// range files, oldest use first, and stores nothing that would leave its volume less than
// kFreeFloor free (docs/range-cache-folders.md). Its account,
// "content-cache-usage.json" beside the lock, keeps the folder's numbers as files come and go, so
// a store walks the folder only when it passes a limit; a prune then cuts below the limits by a
// slack, so the next stores do not walk again at once. Immutable after construction; safe for
// concurrent use (the drive folder's lock serialises the file work).
#pragma once

#include <cstdint>
#include <string_view>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/caches/DiskRangeLayout.h"
#include "platform/Json.h"
#include "platform/VolumeFacts.h"

namespace kessa {

class PerDriveRangeLayout final : public DiskRangeLayout {
 public:
  // Range files one drive folder keeps at the most, and entries of one version folder that are
  // still read or copied.
  static constexpr std::size_t kFileLimit = 2048;
  // A prune for the file count keeps at most this many; one for the bytes keeps at most
  // bytesTarget(limit).
  static constexpr std::size_t kFileTarget = kFileLimit - kFileLimit / 20;
  // A byte limit of this or more is cut to 5 % below it, by this much at the most.
  static constexpr std::int64_t kMaximumSlack = 67'108'864;
  // The account's name in the drive folder: never change.
  static constexpr std::string_view kAccountFileName = "content-cache-usage.json";
  // Longest account file that is read at all.
  static constexpr std::int64_t kAccountBound = 4096;

  // A drive folder's numbers; its account holds them as {"bytes", "ranges", "dirty"}, all
  // required.
  struct Account {
    std::int64_t bytes = 0;   // lengths of the range files, each name in full
    std::int64_t ranges = 0;  // range files
    bool dirty = false;       // the numbers may not match the folder

    static Account fromJson(const Json& object);  // throws DecodingError
    Json toJson() const;
    friend bool operator==(const Account&, const Account&) = default;
  };

  // Free bytes a store leaves on the drive folder's volume at the least: the cache gives way
  // first on a disk running out of room, whose last bytes the journal's changes (a delete, a
  // rename) need.
  static constexpr std::int64_t kFreeFloor = 67'108'864;

  // Every file call goes through `files`, free bytes are asked of `volumes`; both must outlive
  // the layout. REQUIRES: `location` is mountsRoot or driveDirectory.
  PerDriveRangeLayout(ContentCacheLocation location, std::int64_t limit,
                      const VolumeFacts& volumes = VolumeFacts::system(),
                      FileSystem& files = FileSystem::real())
      : location_(std::move(location)), limit_(limit), volumes_(volumes), files_(files) {}

  // Inside the drive folder's lock: runs `body`; after a body that changed files and returned,
  // writes the account clean. After a failed body the account stays dirty, so the next change
  // recounts the folder first.
  void withDrive(std::string_view drive, bool mutating,
                 const std::function<void(Drive&)>& body) const override;
  // The drive folder's content-cache-generation.
  std::filesystem::path generationFile(std::string_view drive) const override;

  // The bytes a prune for the byte limit keeps at the most: 5 % below a limit of
  // kMaximumSlack or more (at most kMaximumSlack below it), else the limit.
  static std::int64_t bytesTarget(std::int64_t limit);

  // Deletes range files of `folder`, oldest modification date first (ties in listing order),
  // until they hold at most `limit` bytes and number at most kFileLimit; a prune that finds the
  // bytes over the limit cuts them to bytesTarget(limit), one that finds the files over their
  // limit cuts them to kFileTarget. Files that cannot be examined are left out of the count;
  // failures are ignored. Returns the numbers of what is left, clean; dirty zeros when the
  // folder cannot be listed. Works through the folder's file system.
  // REQUIRES: called inside folder.locked().
  static Account prune(const CacheDirectory& folder, std::int64_t limit);

 private:
  // Constant after construction.
  const ContentCacheLocation location_;
  const std::int64_t limit_;
  const VolumeFacts& volumes_;
  FileSystem& files_;
};

}  // namespace kessa
