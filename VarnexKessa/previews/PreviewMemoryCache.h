// The thumbnail pipeline's memory cache: previews by memory key, least recently used evicted
// first once more than 128 entries or 16 MiB of image bytes (bytes per line × height) are held.
// Each entry may hold a lease of the shared memory budget, given back when the entry goes. One
// thread at a time: the pipeline calls it under its own lock.
#pragma once

#include <QImage>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "KessaCore/network/SharedMemoryBudget.h"

namespace varnex {

class PreviewMemoryCache {
 public:
  static constexpr std::size_t kCountLimit = 128;
  static constexpr std::int64_t kCostLimit = 16'777'216;

  // The cost of keeping `image`.
  static std::int64_t costOf(const QImage& image) {
    return static_cast<std::int64_t>(image.bytesPerLine()) * image.height();
  }

  // The preview under `key`, now the most recently used; none on a miss.
  std::optional<QImage> find(const std::string& key);
  // Keeps `image` under `key` (replacing any entry) with `lease`, then evicts down to the
  // limits. An image that alone passes the cost limit is not kept.
  void insert(const std::string& key, QImage image,
              std::optional<kessa::SharedMemoryBudget::Lease> lease);
  // Drops every entry and gives back their leases.
  void clear();

  std::size_t count() const { return entries_.size(); }
  std::int64_t cost() const { return cost_; }

 private:
  struct Entry {
    std::string key;
    QImage image;
    std::int64_t cost;
    std::optional<kessa::SharedMemoryBudget::Lease> lease;
  };
  void erase(std::list<Entry>::iterator entry);

  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> byKey_;
  std::int64_t cost_ = 0;
};

}  // namespace varnex
