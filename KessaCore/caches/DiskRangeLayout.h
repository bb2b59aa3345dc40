// How one layout of the disk range cache finds, locks and bounds a drive's cache folder. The
// per-drive layout (PerDriveRangeLayout) gives every drive folder its own byte and file limits;
// the managed layout keeps every drive in the one size-bounded pool of a managed cache folder.
// DiskRangeCache runs the file work of each operation inside withDrive() and tells the layout
// what it changed; the layout holds no state between operations. Safe for concurrent use: the
// file locks taken inside withDrive serialise the file work of threads and processes alike.
// Lock order inside withDrive: the managed store's pool.lock before the drive folder's
// content-cache.lock, never the reverse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "KessaCore/caches/CacheDirectory.h"

namespace kessa {

class DiskRangeLayout {
 public:
  // One drive folder as one operation sees it, valid only inside withDrive's body, while the
  // layout's locks are held.
  class Drive {
   public:
    virtual ~Drive() = default;
    virtual const CacheDirectory& folder() const = 0;
    // The cache generation in force for this drive.
    virtual const std::string& generation() const = 0;
    // Version folders with more entries than this are neither read nor copied.
    virtual std::size_t entryLimit() const = 0;
    // Whether a new range of `size` bytes may be stored; false stores nothing (the layout may
    // make room for later stores first). Throws on failure, which ends the operation.
    virtual bool admits(std::int64_t size) = 0;
    // Called once before the operation puts its first file in place. Throws on failure.
    virtual void beginChanges() = 0;
    // Called after `file` was put in place; `replaced` when something was at its path before.
    // Throws on failure.
    virtual void added(const std::filesystem::path& file, bool replaced) = 0;
    // Called after the operation put its last file in place. Throws on failure.
    virtual void endChanges() = 0;
  };

  virtual ~DiskRangeLayout() = default;

  // Runs `body` with the folder of `drive` under the layout's locks and returns when it
  // returns; `mutating` tells whether `body` may change files. Throws what locking, the checks
  // of the folder, reading the generation or `body` throw.
  virtual void withDrive(std::string_view drive, bool mutating,
                         const std::function<void(Drive&)>& body) const = 0;

  // The file that names `drive`'s generation. It is only ever replaced by rename (or made, where
  // it was missing), so while its stamp stays the same the generation read last stays in force.
  // Touches no file.
  virtual std::filesystem::path generationFile(std::string_view drive) const = 0;
};

}  // namespace kessa
