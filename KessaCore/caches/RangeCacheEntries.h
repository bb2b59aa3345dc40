// The ranges that the in-memory range cache holds: indexed by version and offset, within a byte
// capacity and an entry count, evicted strictly least recently used by a logical clock, each
// holding a lease of the memory budget when there is one.
//
// Not synchronised by itself: the cache's lock guards it. The lookups (const members) and
// take() may run concurrently with each other under a shared lock, since a use only stamps an
// atomic; every other member needs exclusive access. Eviction re-files entries used since they
// were last filed, so the order stays exact without moving anything on a hit.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KessaCore/caches/RangeKey.h"
#include "KessaCore/network/SharedMemoryBudget.h"
#include "platform/Bytes.h"
#include "platform/SharedBytes.h"

namespace kessa {

class RangeCacheEntries {
 public:
  using SharedBytes = kessa::SharedBytes;

  // Part of a buffer that a result is made of.
  struct Piece {
    SharedBytes bytes;
    std::int64_t from = 0;
    std::int64_t count = 0;
  };

  class Entry {
   public:
    Entry(SharedBytes bytes, std::optional<SharedMemoryBudget::Lease> lease, std::uint64_t stamp)
        : bytes_(std::move(bytes)), lease_(std::move(lease)), used_(stamp), filed_(stamp) {}

    const SharedBytes& bytes() const { return bytes_; }

   private:
    friend class RangeCacheEntries;
    SharedBytes bytes_;
    std::optional<SharedMemoryBudget::Lease> lease_;
    mutable std::atomic<std::uint64_t> used_;  // clock value of the last use
    std::uint64_t filed_;                      // clock value the entry is filed under in recency_
  };
  using Node = std::pair<const RangeKey, Entry>;  // stable: the map's nodes never move

  // `limit` bytes at most; with `budget`, each entry also holds a lease of its bytes.
  RangeCacheEntries(std::int64_t limit, std::size_t maximumEntries,
                    std::shared_ptr<SharedMemoryBudget> budget);

  // The entry of `key`'s version holding `position` that reaches farthest; none.
  const Node* covering(const RangeKey& key, std::int64_t position) const;
  // Marks `node` used and adds its bytes from `position` up to `end` (or its own end, when that
  // comes first) to `pieces`; returns the position after them.
  std::int64_t take(const Node& node, std::int64_t position, std::int64_t end,
                    std::vector<Piece>& pieces) const;
  // As take(), with the bytes appended to `out` in place of a piece that shares the buffer.
  std::int64_t copy(const Node& node, std::int64_t position, std::int64_t end, Bytes& out) const;
  // The smallest offset above `position` of an entry of `key`'s version; none.
  std::optional<std::int64_t> nextStart(const RangeKey& key, std::int64_t position) const;
  // Every entry of one version, with its bytes.
  std::vector<std::pair<RangeKey, SharedBytes>> rangesOf(std::string_view drive,
                                                         std::string_view version) const;
  std::size_t count() const { return entries_.size(); }
  std::int64_t bytes() const { return used_; }

  // Stores `bytes` under `key`, replacing an entry of the same key and evicting as needed.
  // Stores nothing for empty bytes, bytes over the limit, a range whose end overflows, or when
  // the budget refuses even with every other entry evicted. `lease`, when given, is a lease of
  // exactly the bytes' size, reserved by the caller before it took the cache's lock, so the
  // budget's slab files are not taken under it; with a budget and no lease (the budget was full
  // when the caller asked), one is reserved here, evicting until the budget grants it.
  // Whether it stored them.
  bool store(SharedBytes bytes, const RangeKey& key,
             std::optional<SharedMemoryBudget::Lease> lease = std::nullopt);
  // Drops every entry of `drive`, of all versions.
  void removeDrive(std::string_view drive);
  // Drops everything; every lease goes back to the budget.
  void clear();

 private:
  using Version = std::pair<std::string, std::string>;  // drive, version
  using VersionView = std::pair<std::string_view, std::string_view>;

  // Orders versions and finds them by views, so lookups on the hit path make no strings.
  struct VersionOrder {
    using is_transparent = void;
    bool operator()(VersionView left, VersionView right) const { return left < right; }
  };

  // The entries of one version by offset, and the longest of them, so the entries holding a
  // position are found among those starting at most that far before it.
  struct Group {
    std::multimap<std::int64_t, Node*> byOffset;
    std::int64_t longest = 0;
  };

  void remove(const RangeKey& key);
  bool evictLeastRecent();

  // Constant after construction.
  const std::int64_t limit_;
  const std::size_t maximumEntries_;
  const std::shared_ptr<SharedMemoryBudget> budget_;

  // Advanced by every use and store; only ever grows.
  mutable std::atomic<std::uint64_t> clock_ = 0;
  std::int64_t used_ = 0;
  std::unordered_map<RangeKey, Entry> entries_;
  std::map<Version, Group, VersionOrder> groups_;
  // Entries by the clock value they are filed under, least recent first.
  std::map<std::uint64_t, Node*> recency_;
};

}  // namespace kessa
