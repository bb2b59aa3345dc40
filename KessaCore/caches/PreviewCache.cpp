/*
 * Joins the store's lock, its generation and the preview pool into two operations, each opening
 * the pool afresh under the lock.
 */
#include "KessaCore/caches/PreviewCache.h"

namespace kessa {

using Configuration = ManagedCacheStore::Configuration;

PreviewCache::Lookup PreviewCache::lookup(std::string_view key) const {
  return manager_.locked([&](const Configuration& configuration) {
    Lookup result{configuration.generation, std::nullopt};
    std::optional<ManagedPreviewPool> pool =
        manager_.previewPool(configuration, false, kLimitBytes);
    // Without a pool the lookup is a plain miss that still carries the generation insert() needs.
    if (pool) result.data = pool->read(key);
    return result;
  });
}

void PreviewCache::insert(ByteView data, std::string_view key, std::string_view generation,
                          std::stop_token token) const {
  if (data.empty() || static_cast<std::int64_t>(data.size()) > ManagedPreviewPool::kMaximumBytes) {
    return;
  }
  manager_.locked([&](const Configuration& configuration) {
    // Compared under the lock, so the generation cannot change between this test and the store.
    if (configuration.generation != generation || token.stop_requested()) return;
    std::optional<ManagedPreviewPool> pool = manager_.previewPool(configuration, true, kLimitBytes);
    if (pool) pool->insert(data, key);
  });
}

}  // namespace kessa
