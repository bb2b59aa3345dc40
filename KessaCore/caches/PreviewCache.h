// Rendered previews kept on disk, so a file's thumbnail need not be rendered, nor its bytes
// fetched, again: the app's way into the preview pool of the managed cache. Every lookup and
// insert runs entirely under the managed store's lock, which serialises it against every other
// thread and process; the object holds no state of its own besides the support folder's memory
// budget, through which the thumbnail pipeline follows memory pressure. Safe for concurrent use.
//
// Callers pass back with insert() the generation their lookup() returned: clearing the cache or
// changing its limit gives it a new generation, so a preview rendered from an earlier lookup is
// not written afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "KessaCore/caches/ManagedCacheStore.h"
#include "KessaCore/network/SharedMemoryBudget.h"
#include "platform/Bytes.h"

namespace kessa {

class PreviewCache {
 public:
  // Bytes the preview pool may hold.
  static constexpr std::int64_t kLimitBytes = ManagedPreviewPool::kLimit;

  struct Lookup {
    std::string generation;     // the cache generation at the lookup
    std::optional<Bytes> data;  // the cached preview; none on a miss
  };

  // The cache of `support`, with that folder's shared memory budget; `volumes` and `clock` must
  // outlive it. Touches no file.
  explicit PreviewCache(const std::filesystem::path& support,
                        const VolumeFacts& volumes = VolumeFacts::system(),
                        const Clock& clock = Clock::system())
      : PreviewCache(support, SharedMemoryBudget::shared(support), volumes, clock) {}
  // The same with `memoryBudget` (never null) in place of the folder's shared one: for tests
  // that post memory pressure by hand.
  PreviewCache(const std::filesystem::path& support,
               std::shared_ptr<SharedMemoryBudget> memoryBudget,
               const VolumeFacts& volumes = VolumeFacts::system(),
               const Clock& clock = Clock::system())
      : manager_(support, volumes, clock), memoryBudget_(std::move(memoryBudget)) {}

  // The process's memory budget of the support folder; never null.
  const std::shared_ptr<SharedMemoryBudget>& memoryBudget() const { return memoryBudget_; }

  // The current generation and the preview stored for `key` (opaque text), if any. Creates no
  // preview folder. Throws what the store's lock, its settings, the pool's opening and its read
  // throw.
  Lookup lookup(std::string_view key) const;

  // Stores `data` as the preview of `key`, unless it is empty or longer than 2 MiB (then
  // without taking any lock), `generation` is not the current one, or `token` has asked to stop.
  // Throws what the store's lock, its settings, the pool's opening and its insert throw.
  void insert(ByteView data, std::string_view key, std::string_view generation,
              std::stop_token token = {}) const;

 private:
  // Constant after construction.
  const ManagedCacheStore manager_;
  const std::shared_ptr<SharedMemoryBudget> memoryBudget_;
};

}  // namespace kessa
