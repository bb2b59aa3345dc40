// The preview pool of the managed cache: rendered previews (encoded thumbnail bytes) under the
// cache folder's "Previews", one file per key, in the folder shape of a drive folder so the pool
// counts and prunes them as it does ranges (docs/managed-cache-folder.md). Opened by
// ManagedCacheStore::previewPool() inside a locked() body, whose lock is all the exclusion it
// has. One operation at a time; movable, not copyable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "KessaCore/caches/ManagedCachePool.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"

namespace kessa {

class ManagedPreviewPool {
 public:
  // Names on disk: never change. The drive text of the pool's one drive folder.
  static constexpr std::string_view kFolderName = "Previews";
  static constexpr std::string_view kDriveText = "rendered-previews-v1";
  // Bytes of one preview at the most.
  static constexpr std::int64_t kMaximumBytes = 2'097'152;
  // The limit every caller opens the pool with: 512 MiB.
  static constexpr std::int64_t kLimit = 536'870'912;
  // A served preview's recency mark is renewed at most this often.
  static constexpr double kUseMarkInterval = 30;

  // `pool` has root cache folder/"Previews"; `clock` must outlive this value.
  ManagedPreviewPool(ManagedCachePool pool, const Clock& clock)
      : pool_(std::move(pool)), clock_(&clock) {}

  ManagedCachePool& pool() { return pool_; }

  // The preview stored for `key`: the first file in its folder named "0_<n>_<digest>.range" with
  // 1 <= n <= kMaximumBytes whose bytes number n and have that digest; others are passed over,
  // never deleted. None when the pool's limit is below 1 or nothing passes. A served file older
  // than kUseMarkInterval gets the current time as its date. Throws std::system_error or the
  // KessaFailure 403 of the folder checks when the key's folder exists but cannot be examined
  // or listed.
  std::optional<Bytes> read(std::string_view key);

  // Stores `data` (1 to kMaximumBytes bytes) as the preview of `key`, replacing any other, and
  // then trims the pool to its limits. When it does not fit (over the limit, or the volume's
  // free bytes less kReserve below its size) prunes the pool instead and stores nothing. The
  // same bytes stored again write nothing. Throws the failures of the folder chain, the write,
  // the removals and the account; the account then stays dirty.
  void insert(ByteView data, std::string_view key);

 private:
  // Previews/Ranges/<digest of kDriveText>: the pool's one drive folder.
  std::filesystem::path driveFolder() const;
  // The folder of `key`: driveFolder/ContentCache/<digest of kDriveText>/<digest of key>.
  std::filesystem::path keyFolder(std::string_view key) const;

  ManagedCachePool pool_;
  const Clock* clock_;
};

}  // namespace kessa
