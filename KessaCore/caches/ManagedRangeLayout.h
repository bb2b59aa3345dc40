// The managed layout of the disk range cache: every drive folder lies under "Ranges" in the
// managed cache folder of a support folder, and all of them fill the one range pool of that
// folder, with its quota and its floor of free bytes on the volume (docs/managed-cache-folder.md).
// The generation is the managed settings' one, for every drive. Immutable after construction;
// safe for concurrent use (the store's lock serialises the file work).
// Lock order: the store's pool.lock, then the drive folder's content-cache.lock.
#pragma once

#include <cstddef>

#include "KessaCore/caches/DiskRangeLayout.h"
#include "KessaCore/caches/ManagedCacheStore.h"

namespace kessa {

class ManagedRangeLayout final : public DiskRangeLayout {
 public:
  // Entries of one version folder that are still read or copied.
  static constexpr std::size_t kEntryLimit = ManagedCachePool::kFileLimit;

  explicit ManagedRangeLayout(ManagedCacheStore store) : store_(std::move(store)) {}

  // Inside the store's lock: opens the range pool (volume, marker, limit, account), then locks
  // the drive folder and runs `body`; after a `mutating` body that returned, finishes the pool
  // (trim and clean account) with both locks still held. Throws what the store, the pool, the
  // drive folder or `body` throws; after a failed `body` the pool is not finished, so its account
  // stays dirty for the next change to recount.
  void withDrive(std::string_view drive, bool mutating,
                 const std::function<void(Drive&)>& body) const override;
  // The store's settings, which hold the one generation of every drive.
  std::filesystem::path generationFile(std::string_view drive) const override;

 private:
  // Constant after construction.
  const ManagedCacheStore store_;
};

}  // namespace kessa
