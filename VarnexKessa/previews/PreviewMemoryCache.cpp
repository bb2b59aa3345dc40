/*
 * A list holds the entries in order of use and a map points into it, so lookup, reordering and
 * eviction need no scan.
 */
#include "VarnexKessa/previews/PreviewMemoryCache.h"

#include <utility>

namespace varnex {

std::optional<QImage> PreviewMemoryCache::find(const std::string& key) {
  const auto found = byKey_.find(key);
  if (found == byKey_.end()) return std::nullopt;
  // Splicing moves the node without invalidating its iterator, so the map stays right.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->image;
}

void PreviewMemoryCache::insert(const std::string& key, QImage image,
                                std::optional<kessa::SharedMemoryBudget::Lease> lease) {
  // The old entry goes even if the new image is then too costly to keep.
  if (const auto found = byKey_.find(key); found != byKey_.end()) erase(found->second);
  const std::int64_t cost = costOf(image);
  if (cost > kCostLimit) return;
  entries_.push_front(Entry{key, std::move(image), cost, std::move(lease)});
  byKey_[key] = entries_.begin();
  cost_ += cost;
  while (entries_.size() > kCountLimit || cost_ > kCostLimit) erase(std::prev(entries_.end()));
}

void PreviewMemoryCache::clear() {
  byKey_.clear();
  entries_.clear();
  cost_ = 0;
}

void PreviewMemoryCache::erase(std::list<Entry>::iterator entry) {
  cost_ -= entry->cost;
  // The key lives in the list node, so the map is cleared first.
  byKey_.erase(entry->key);
  entries_.erase(entry);
}

}  // namespace varnex
