/*
 * Holds cached byte ranges under three indexes of the same nodes: entries_ owns them by key,
 * groups_ finds them by version and offset, and recency_ orders them for eviction. A range is put
 * together by asking covering() for a node at a position, then take() or copy(), whose return
 * value is the next position to ask for; nextStart() tells where a gap ends. store() and remove()
 * change the three indexes and used_ together, and eviction goes through remove(), so no raw node
 * pointer outlives its entry.
 */
#include "KessaCore/caches/RangeCacheEntries.h"

#include <algorithm>
#include <tuple>

namespace kessa {
namespace {

std::int64_t sizeOf(ByteView bytes) { return static_cast<std::int64_t>(bytes.size()); }

}  // namespace

RangeCacheEntries::RangeCacheEntries(std::int64_t limit, std::size_t maximumEntries,
                                     std::shared_ptr<SharedMemoryBudget> budget)
    : limit_(limit), maximumEntries_(maximumEntries), budget_(std::move(budget)) {}

const RangeCacheEntries::Node* RangeCacheEntries::covering(const RangeKey& key,
                                                           std::int64_t position) const {
  auto group = groups_.find(VersionView(key.drive, key.version));
  if (group == groups_.end()) return nullptr;
  const auto& byOffset = group->second.byOffset;
  const Node* best = nullptr;
  std::int64_t bestEnd = position;
  // An entry holding `position` starts no earlier than this: with longest 100 and position 250 the
  // scan begins at 151, since an entry at 150 ends at 250 at the latest. `longest` is not lowered
  // on removal, which only widens the scan.
  for (auto it = byOffset.lower_bound(position - group->second.longest + 1);
       it != byOffset.end() && it->first <= position; ++it) {
    const std::int64_t end = it->first + sizeOf(*it->second->second.bytes_);
    if (end > bestEnd) {
      best = it->second;
      bestEnd = end;
    }
  }
  return best;
}

std::int64_t RangeCacheEntries::take(const Node& node, std::int64_t position, std::int64_t end,
                                     std::vector<Piece>& pieces) const {
  const Entry& entry = node.second;
  entry.used_.store(clock_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  const std::int64_t start = node.first.offset;
  // REQUIRES: `position` lies inside the node, as covering() ensures. For an entry of 50 bytes at
  // 100, position 120 and end 200 give a piece from 20 of 30 bytes, and 150 is returned.
  const std::int64_t upTo = std::min(start + sizeOf(*entry.bytes_), end);
  pieces.push_back(Piece{entry.bytes_, position - start, upTo - position});
  return upTo;
}

std::int64_t RangeCacheEntries::copy(const Node& node, std::int64_t position, std::int64_t end,
                                     Bytes& out) const {
  const Entry& entry = node.second;
  entry.used_.store(clock_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  const std::int64_t start = node.first.offset;
  const std::int64_t upTo = std::min(start + sizeOf(*entry.bytes_), end);
  const auto first = entry.bytes_->begin() + (position - start);
  out.insert(out.end(), first, first + (upTo - position));
  return upTo;
}

std::optional<std::int64_t> RangeCacheEntries::nextStart(const RangeKey& key,
                                                         std::int64_t position) const {
  auto group = groups_.find(VersionView(key.drive, key.version));
  if (group == groups_.end()) return std::nullopt;
  auto next = group->second.byOffset.upper_bound(position);
  if (next == group->second.byOffset.end()) return std::nullopt;
  return next->first;
}

std::vector<std::pair<RangeKey, RangeCacheEntries::SharedBytes>> RangeCacheEntries::rangesOf(
    std::string_view drive, std::string_view version) const {
  std::vector<std::pair<RangeKey, SharedBytes>> found;
  auto group = groups_.find(VersionView(drive, version));
  if (group == groups_.end()) return found;
  for (const auto& [offset, node] : group->second.byOffset) {
    found.emplace_back(node->first, node->second.bytes_);
  }
  return found;
}

bool RangeCacheEntries::store(SharedBytes bytes, const RangeKey& key,
                              std::optional<SharedMemoryBudget::Lease> lease) {
  const std::int64_t count = sizeOf(*bytes);
  std::int64_t end = 0;
  if (count == 0 || count > limit_ || __builtin_add_overflow(key.offset, count, &end)) {
    return false;
  }
  // emplace() below would keep an existing entry of this key, so the old one goes first; it stays
  // gone even if the budget then refuses.
  remove(key);
  while (used_ + count > limit_ || entries_.size() >= maximumEntries_) {
    if (!evictLeastRecent()) break;
  }
  if (budget_ && !lease) {
    // The budget was full when the caller asked: entries of this cache make room.
    while (!(lease = budget_->reserve(count))) {
      if (!evictLeastRecent()) return false;
    }
  }
  const std::uint64_t stamp = clock_.fetch_add(1, std::memory_order_relaxed) + 1;
  // Built in place because an Entry holds an atomic and can be neither copied nor moved.
  auto [slot, inserted] =
      entries_.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                       std::forward_as_tuple(std::move(bytes), std::move(lease), stamp));
  Node* node = &*slot;
  recency_.emplace(stamp, node);
  Group& group = groups_[Version(key.drive, key.version)];
  group.byOffset.emplace(key.offset, node);
  group.longest = std::max(group.longest, count);
  used_ += count;
  return true;
}

void RangeCacheEntries::remove(const RangeKey& key) {
  auto found = entries_.find(key);
  if (found == entries_.end()) return;
  Node* node = &*found;
  auto group = groups_.find(VersionView(key.drive, key.version));
  auto [first, last] = group->second.byOffset.equal_range(key.offset);
  // Ranges of different lengths may share an offset, so the node's address picks the right one.
  for (auto it = first; it != last; ++it) {
    if (it->second == node) {
      group->second.byOffset.erase(it);
      break;
    }
  }
  if (group->second.byOffset.empty()) groups_.erase(group);
  // Looked up by filed_, not used_, which a hit may have moved on since.
  recency_.erase(found->second.filed_);
  used_ -= sizeOf(*found->second.bytes_);
  // Last, because `key` may be a reference into this very node, as when evictLeastRecent() calls.
  entries_.erase(found);
}

bool RangeCacheEntries::evictLeastRecent() {
  // Ends because stamps stand still under exclusive access, so each entry is re-filed at most
  // once. With entries filed under 3 and 5 and the first used at 9, it moves to 9 and the other is
  // evicted.
  while (!recency_.empty()) {
    auto first = recency_.begin();
    Node* node = first->second;
    const std::uint64_t used = node->second.used_.load(std::memory_order_relaxed);
    if (used == first->first) {
      // Filed under its last use, and every entry filed later was used later: the least recent.
      remove(node->first);
      return true;
    }
    // Used since it was filed: file it under that use and look again.
    recency_.erase(first);
    node->second.filed_ = used;
    recency_.emplace(used, node);
  }
  return false;
}

void RangeCacheEntries::removeDrive(std::string_view drive) {
  // Keys are copied out first, since remove() erases a group once it is empty and would invalidate
  // the iteration.
  std::vector<RangeKey> dropped;
  for (auto group = groups_.lower_bound(VersionView(drive, ""));
       group != groups_.end() && group->first.first == drive; ++group) {
    for (const auto& [offset, node] : group->second.byOffset) dropped.push_back(node->first);
  }
  for (const RangeKey& key : dropped) remove(key);
}

void RangeCacheEntries::clear() {
  recency_.clear();
  groups_.clear();
  entries_.clear();
  used_ = 0;
}

}  // namespace kessa
