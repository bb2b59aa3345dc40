/*
 * Finds records through a hash map and orders them by use in a linked list. Each map entry holds
 * the position of its key in the list, so no operation has to search the list, and both must
 * change together under the mutex.
 */
#include "KessaCore/offline/OfflineMetadataCache.h"

namespace kessa {

std::shared_ptr<const OfflineRecord> OfflineMetadataCache::get(const std::string& key,
                                                               const std::string& stamp) {
  MutexLock lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  if (found->second.stamp != stamp) {
    // The file changed since it was verified: the old record must never be answered again.
    removeLocked(found);
    return nullptr;
  }
  // Moves the node without copying it, so the stored position stays valid.
  order_.splice(order_.end(), order_, found->second.position);
  return found->second.record;
}

void OfflineMetadataCache::put(const std::string& key, const std::string& stamp,
                               std::shared_ptr<const OfflineRecord> record, std::int64_t cost) {
  if (cost > kMaximumCost) return;
  MutexLock lock(mutex_);
  if (auto found = entries_.find(key); found != entries_.end()) removeLocked(found);
  order_.push_back(key);
  entries_.emplace(key, Entry{stamp, std::move(record), cost, std::prev(order_.end())});
  totalCost_ += cost;
  // The newest entry is last and fits the bounds by itself, so the loop stops before evicting it.
  while (entries_.size() > kMaximumEntries || totalCost_ > kMaximumCost) {
    removeLocked(entries_.find(order_.front()));
  }
}

void OfflineMetadataCache::removeLocked(std::unordered_map<std::string, Entry>::iterator found) {
  totalCost_ -= found->second.cost;
  order_.erase(found->second.position);
  entries_.erase(found);
}

}  // namespace kessa
