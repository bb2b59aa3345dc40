/*
 * Looks replies up in a map under one mutex; find() returns a copy, so callers hold no reference
 * into the map.
 */
#include "tests/service/IdempotencyStore.h"

namespace kessa::testing {

std::optional<IdempotencyStore::Reply> IdempotencyStore::find(const std::string& key) const {
  MutexLock lock(mutex_);
  auto found = replies_.find(key);
  if (found == replies_.end()) return std::nullopt;
  return found->second;
}

void IdempotencyStore::remember(const std::string& key, Reply reply) {
  MutexLock lock(mutex_);
  replies_.emplace(key, std::move(reply));
}

}  // namespace kessa::testing
