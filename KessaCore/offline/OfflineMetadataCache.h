// The in-process cache of verified offline records, so that a record whose file has not changed
// costs one lstat instead of a read, a hash and a decode. Keyed by the path of a "record.json",
// answered only for exactly the stamp it was stored with (checksum and lstat fields, see
// OfflineRecordReader), and bounded to the 16 most recently used records and 8 MiB of the JSON
// they came from. Never written to disk. Safe for concurrent use; no other lock is taken while
// its own is held.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "KessaCore/offline/OfflineRecord.h"
#include "platform/Mutex.h"

namespace kessa {

class OfflineMetadataCache {
 public:
  static constexpr std::size_t kMaximumEntries = 16;
  static constexpr std::int64_t kMaximumCost = 8 * 1024 * 1024;

  OfflineMetadataCache() = default;
  OfflineMetadataCache(const OfflineMetadataCache&) = delete;
  OfflineMetadataCache& operator=(const OfflineMetadataCache&) = delete;

  // The record stored under `key` when it was stored with exactly `stamp`, which then counts as
  // the most recently used; none otherwise, and an entry of `key` under another stamp is dropped.
  std::shared_ptr<const OfflineRecord> get(const std::string& key, const std::string& stamp);

  // Remembers a record that has just been verified, as the most recently used, then drops the
  // least recently used entries until the bounds hold. A record whose `cost` (the byte length of
  // its JSON) alone is above kMaximumCost is not stored, and an older entry of `key` stays.
  void put(const std::string& key, const std::string& stamp,
           std::shared_ptr<const OfflineRecord> record, std::int64_t cost);

 private:
  struct Entry {
    std::string stamp;
    std::shared_ptr<const OfflineRecord> record;
    std::int64_t cost = 0;
    std::list<std::string>::iterator position;  // in order_
  };

  void removeLocked(std::unordered_map<std::string, Entry>::iterator found) REQUIRES(mutex_);

  Mutex mutex_;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mutex_);
  std::list<std::string> order_ GUARDED_BY(mutex_);  // least recently used first
  std::int64_t totalCost_ GUARDED_BY(mutex_) = 0;
};

}  // namespace kessa
