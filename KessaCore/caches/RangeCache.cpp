#include "KessaCore/caches/RangeCache.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <list>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "KessaCore/client/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/Mutex.h"

namespace kessa {
namespace {

using SharedBytes = std::shared_ptr<const Bytes>;
using Version = std::pair<std::string, std::string>;  // drive, version
using VersionView = std::pair<std::string_view, std::string_view>;

// Orders versions and finds them by views, so lookups on the hit path make no strings.
struct VersionOrder {
  using is_transparent = void;
  bool operator()(VersionView left, VersionView right) const { return left < right; }
};

VersionView versionOf(const RangeCache::Key& key) { return {key.drive, key.version}; }

std::int64_t sizeOf(const Bytes& bytes) { return static_cast<std::int64_t>(bytes.size()); }

// The end of a range; none when it does not fit in 64 bits.
std::optional<std::int64_t> endOf(std::int64_t offset, std::int64_t length) {
  std::int64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end)) return std::nullopt;
  return end;
}

// Part of a buffer that a result is made of.
struct Piece {
  SharedBytes bytes;
  std::int64_t from = 0;
  std::int64_t count = 0;
};

Bytes assemble(const std::vector<Piece>& pieces) {
  std::int64_t total = 0;
  for (const Piece& piece : pieces) total += piece.count;
  Bytes result;
  result.reserve(static_cast<std::size_t>(total));
  for (const Piece& piece : pieces) {
    auto first = piece.bytes->begin() + piece.from;
    result.insert(result.end(), first, first + piece.count);
  }
  return result;
}

}  // namespace

struct RangeCache::State : std::enable_shared_from_this<RangeCache::State> {
  struct Entry;
  using Node = std::pair<const Key, Entry>;  // stable: the map's nodes never move

  struct Entry {
    SharedBytes bytes;
    std::optional<SharedMemoryBudget::Lease> lease;
    std::list<Node*>::iterator recency;
  };

  // The entries of one version by offset, and the longest of them, so the entries holding a
  // position are found among those starting at most that far before it.
  struct Group {
    std::multimap<std::int64_t, Node*> byOffset;
    std::int64_t longest = 0;
  };

  using Outcome = std::variant<SharedBytes, std::exception_ptr>;

  struct Pending {
    std::uint64_t id = 0;
    std::optional<std::string> generation;
    std::uint64_t memoryEpoch = 0;
    std::stop_source task;
    int waiters = 0;
    std::optional<Outcome> outcome;
    std::condition_variable_any finished;
  };

  State(std::int64_t limit, std::shared_ptr<SharedMemoryBudget> budget, TaskGroup& fetches)
      : limit(limit), budget(std::move(budget)), fetches(fetches) {}

  // Constant after construction.
  const std::int64_t limit;
  const std::shared_ptr<SharedMemoryBudget> budget;
  TaskGroup& fetches;  // owned by the cache, which outlives every use made here

  mutable Mutex mutex;
  bool observing GUARDED_BY(mutex) = false;
  std::optional<SharedMemoryBudget::Observation> observation GUARDED_BY(mutex);
  std::uint64_t memoryEpoch GUARDED_BY(mutex) = 0;
  std::uint64_t nextFetch GUARDED_BY(mutex) = 0;
  std::int64_t used GUARDED_BY(mutex) = 0;
  std::unordered_map<Key, Entry> entries GUARDED_BY(mutex);
  std::map<Version, Group, VersionOrder> groups GUARDED_BY(mutex);
  std::list<Node*> recency GUARDED_BY(mutex);  // least recently used first
  std::unordered_map<Key, std::shared_ptr<Pending>> pending GUARDED_BY(mutex);
  std::map<std::string, std::string, std::less<>> generations GUARDED_BY(mutex);

  // Registers the pressure handler once, outside the lock: the budget may call it at once.
  void observePressure() EXCLUDES(mutex) {
    if (!budget) return;
    {
      MutexLock lock(mutex);
      if (observing) return;
      observing = true;
    }
    auto registration = budget->observePressure([weak = weak_from_this()] {
      if (auto state = weak.lock()) state->relieveMemory();
    });
    MutexLock lock(mutex);
    observation.emplace(std::move(registration));
  }

  void relieveMemory() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    ++memoryEpoch;
    recency.clear();
    groups.clear();
    entries.clear();  // every lease goes back to the budget
    used = 0;
  }

  std::optional<std::string> generationOf(std::string_view drive) const REQUIRES(mutex) {
    auto found = generations.find(drive);
    if (found == generations.end()) return std::nullopt;
    return found->second;
  }

  // The entry holding `position` of the key's version that reaches farthest.
  Node* covering(const Key& key, std::int64_t position) const REQUIRES(mutex) {
    auto group = groups.find(versionOf(key));
    if (group == groups.end()) return nullptr;
    const auto& byOffset = group->second.byOffset;
    Node* best = nullptr;
    std::int64_t bestEnd = position;
    for (auto it = byOffset.lower_bound(position - group->second.longest + 1);
         it != byOffset.end() && it->first <= position; ++it) {
      const std::int64_t end = it->first + sizeOf(*it->second->second.bytes);
      if (end > bestEnd) {
        best = it->second;
        bestEnd = end;
      }
    }
    return best;
  }

  // Marks the entry as the most recently used; its bytes.
  const SharedBytes& touch(Node* node) REQUIRES(mutex) {
    recency.splice(recency.end(), recency, node->second.recency);
    return node->second.bytes;
  }

  // Takes from the entry covering `position` up to `end`; the new position.
  std::int64_t takeCovered(Node* node, std::int64_t position, std::int64_t end,
                           std::vector<Piece>& pieces) REQUIRES(mutex) {
    const SharedBytes& bytes = touch(node);
    const std::int64_t start = node->first.offset;
    const std::int64_t upTo = std::min(start + sizeOf(*bytes), end);
    pieces.push_back(Piece{bytes, position - start, upTo - position});
    return upTo;
  }

  // A fetch in flight of the key's version that holds `position`.
  std::optional<Key> pendingHolding(const Key& key, std::int64_t position) const REQUIRES(mutex) {
    for (const auto& [pendingKey, fetch] : pending) {
      if (pendingKey.drive == key.drive && pendingKey.version == key.version &&
          pendingKey.offset <= position && position - pendingKey.offset < pendingKey.length) {
        return pendingKey;
      }
    }
    return std::nullopt;
  }

  // Where the gap at `position` ends: the next cached or pending range of the version, or `end`.
  std::int64_t gapEnd(const Key& key, std::int64_t position, std::int64_t end) const
      REQUIRES(mutex) {
    std::int64_t result = end;
    auto group = groups.find(versionOf(key));
    if (group != groups.end()) {
      auto next = group->second.byOffset.upper_bound(position);
      if (next != group->second.byOffset.end()) result = std::min(result, next->first);
    }
    for (const auto& [pendingKey, fetch] : pending) {
      if (pendingKey.drive == key.drive && pendingKey.version == key.version &&
          pendingKey.offset > position) {
        result = std::min(result, pendingKey.offset);
      }
    }
    return result;
  }

  void remove(const Key& key) REQUIRES(mutex) {
    auto found = entries.find(key);
    if (found == entries.end()) return;
    Node* stored = &*found;
    auto group = groups.find(versionOf(key));
    auto [first, last] = group->second.byOffset.equal_range(key.offset);
    for (auto it = first; it != last; ++it) {
      if (it->second == stored) {
        group->second.byOffset.erase(it);
        break;
      }
    }
    if (group->second.byOffset.empty()) groups.erase(group);
    recency.erase(found->second.recency);
    used -= sizeOf(*found->second.bytes);
    entries.erase(found);
  }

  bool evictLeastRecent() REQUIRES(mutex) {
    if (recency.empty()) return false;
    remove(recency.front()->first);
    return true;
  }

  // The storing half of insert, without the generation test.
  void store(SharedBytes bytes, const Key& key) REQUIRES(mutex) {
    const std::int64_t count = sizeOf(*bytes);
    if (count == 0 || count > limit || !endOf(key.offset, count)) return;
    remove(key);
    while (used + count > limit || entries.size() >= kMaximumEntries) {
      if (!evictLeastRecent()) break;
    }
    std::optional<SharedMemoryBudget::Lease> lease;
    if (budget) {
      while (!(lease = budget->reserve(count))) {
        if (!evictLeastRecent()) return;
      }
    }
    auto [slot, inserted] = entries.emplace(key, Entry{std::move(bytes), std::move(lease), {}});
    Node* stored = &*slot;
    slot->second.recency = recency.insert(recency.end(), stored);
    Group& group = groups[Version(key.drive, key.version)];
    group.byOffset.emplace(key.offset, stored);
    group.longest = std::max(group.longest, count);
    used += count;
  }

  // Every entry of one version, with its bytes.
  std::vector<std::pair<Key, SharedBytes>> entriesOf(std::string_view drive,
                                                     std::string_view version) const
      REQUIRES(mutex) {
    std::vector<std::pair<Key, SharedBytes>> found;
    auto group = groups.find(VersionView(drive, version));
    if (group == groups.end()) return found;
    for (const auto& [offset, node] : group->second.byOffset) {
      found.emplace_back(node->first, node->second.bytes);
    }
    return found;
  }

  // Joins the fetch of exactly `key`, or starts it, and waits for its bytes.
  SharedBytes awaitBytes(MutexLock& lock, const Key& key,
                         const std::optional<std::string>& generation, const Fetch& fetch,
                         std::stop_token token) REQUIRES(mutex) {
    Cancelled::check(token);
    std::shared_ptr<Pending> joined;
    if (auto found = pending.find(key); found != pending.end()) {
      joined = found->second;
    } else {
      joined = std::make_shared<Pending>();
      joined->id = ++nextFetch;
      joined->generation = generation;
      joined->memoryEpoch = memoryEpoch;
      joined->task = fetches.start([this, key, id = joined->id, fetch](std::stop_token stop) {
        finish(key, id, runFetch(key, fetch, stop));
      });
      pending.emplace(key, joined);
    }
    ++joined->waiters;
    if (!lock.wait(joined->finished, token, [&] { return joined->outcome.has_value(); })) {
      cancel(key, joined);
      throw Cancelled();
    }
    if (auto* failure = std::get_if<std::exception_ptr>(&*joined->outcome)) {
      std::rethrow_exception(*failure);
    }
    return std::get<SharedBytes>(*joined->outcome);
  }

  static Outcome runFetch(const Key& key, const Fetch& fetch, std::stop_token stop) {
    try {
      Bytes bytes = fetch(key.offset, key.length, stop);
      if (sizeOf(bytes) != key.length) {
        return std::make_exception_ptr(
            KessaFailure(503, "The server returned an incomplete file range."));
      }
      return std::make_shared<const Bytes>(std::move(bytes));
    } catch (...) {
      return std::current_exception();
    }
  }

  void finish(const Key& key, std::uint64_t id, Outcome outcome) EXCLUDES(mutex) {
    MutexLock lock(mutex);
    auto found = pending.find(key);
    // Abandoned by its last reader, or replaced: its readers were answered already.
    if (found == pending.end() || found->second->id != id) return;
    std::shared_ptr<Pending> done = std::move(found->second);
    pending.erase(found);
    auto* bytes = std::get_if<SharedBytes>(&outcome);
    if (bytes && done->memoryEpoch == memoryEpoch && done->generation == generationOf(key.drive)) {
      store(*bytes, key);
    }
    done->outcome = std::move(outcome);
    done->finished.notify_all();
  }

  // A reader of `fetch` gave up; the fetch stops with its last reader.
  void cancel(const Key& key, const std::shared_ptr<Pending>& fetch) REQUIRES(mutex) {
    if (--fetch->waiters > 0) return;
    auto found = pending.find(key);
    if (found != pending.end() && found->second == fetch) {
      pending.erase(found);
      fetch->task.request_stop();
    }
  }
};

RangeCache::RangeCache(std::int64_t limit, std::shared_ptr<SharedMemoryBudget> budget)
    : state_(std::make_shared<State>(limit, std::move(budget), fetches_)) {}

RangeCache::~RangeCache() = default;

void RangeCache::useGeneration(const std::string& generation, const std::string& drive) {
  State& state = *state_;
  MutexLock lock(state.mutex);
  auto [recorded, added] = state.generations.try_emplace(drive, generation);
  if (!added) {
    if (recorded->second == generation) return;
    recorded->second = generation;
  }
  std::vector<Key> dropped;
  for (auto group = state.groups.lower_bound(VersionView(drive, ""));
       group != state.groups.end() && group->first.first == drive; ++group) {
    for (const auto& [offset, node] : group->second.byOffset) dropped.push_back(node->first);
  }
  for (const Key& key : dropped) state.remove(key);
}

std::optional<Bytes> RangeCache::value(const Key& key) {
  if (key.length <= 0) return Bytes();
  const auto end = endOf(key.offset, key.length);
  if (!end) return std::nullopt;
  State& state = *state_;
  std::vector<Piece> pieces;
  pieces.reserve(4);  // allocated before the lock: most hits take one or two entries
  {
    MutexLock lock(state.mutex);
    for (std::int64_t position = key.offset; position < *end;) {
      State::Node* covering = state.covering(key, position);
      if (!covering) return std::nullopt;
      position = state.takeCovered(covering, position, *end, pieces);
    }
  }
  // Copied outside the lock: readers of large ranges do not hold up each other.
  return assemble(pieces);
}

RangeCache::ReadResult RangeCache::read(const Key& key,
                                        const std::optional<std::string>& generation,
                                        const Fetch& fetch, std::stop_token token) {
  State& state = *state_;
  state.observePressure();
  const auto end = endOf(key.offset, std::max<std::int64_t>(key.length, 0));
  if (!end) throw std::system_error(EINVAL, std::generic_category(), "range end overflows");
  std::vector<Piece> pieces;
  std::int64_t served = 0;
  {
    MutexLock lock(state.mutex);
    const auto inForce = generation ? generation : state.generationOf(key.drive);
    for (std::int64_t position = key.offset; position < *end;) {
      Cancelled::check(token);
      if (State::Node* covering = state.covering(key, position)) {
        const std::int64_t next = state.takeCovered(covering, position, *end, pieces);
        served += next - position;
        position = next;
      } else if (auto joined = state.pendingHolding(key, position)) {
        SharedBytes bytes = state.awaitBytes(lock, *joined, inForce, fetch, token);
        Cancelled::check(token);
        const std::int64_t next = std::min(joined->offset + joined->length, *end);
        pieces.push_back(Piece{std::move(bytes), position - joined->offset, next - position});
        served += next - position;
        position = next;
      } else {
        const std::int64_t gapEnd = state.gapEnd(key, position, *end);
        const Key gap{key.drive, key.version, position, gapEnd - position};
        SharedBytes bytes = state.awaitBytes(lock, gap, inForce, fetch, token);
        Cancelled::check(token);
        pieces.push_back(Piece{std::move(bytes), 0, gap.length});
        position = gapEnd;
      }
    }
  }
  return ReadResult{assemble(pieces), served};
}

void RangeCache::insert(Bytes bytes, const Key& key, const std::optional<std::string>& generation) {
  State& state = *state_;
  state.observePressure();
  MutexLock lock(state.mutex);
  if (generation && state.generationOf(key.drive) != generation) return;
  state.store(std::make_shared<const Bytes>(std::move(bytes)), key);
}

void RangeCache::committedWrite(const std::string& drive,
                                const std::optional<std::string>& previous,
                                const std::string& version, std::int64_t offset, ByteView data) {
  const auto writeEnd = endOf(offset, static_cast<std::int64_t>(data.size()));
  if (!writeEnd) return;
  State& state = *state_;
  state.observePressure();
  MutexLock lock(state.mutex);
  // The pieces are cut before any insert, since inserts may evict the entries they come from.
  std::vector<std::pair<Key, SharedBytes>> carried;
  if (previous) {
    for (const auto& entry : state.entriesOf(drive, *previous)) {
      const Bytes& bytes = *entry.second;
      const std::int64_t start = entry.first.offset;
      const std::int64_t end = start + sizeOf(bytes);
      auto cut = [&](std::int64_t from, std::int64_t to) {
        auto first = bytes.begin() + (from - start);
        carried.emplace_back(Key{drive, version, from, to - from},
                             std::make_shared<const Bytes>(first, first + (to - from)));
      };
      if (start < std::min(end, offset)) cut(start, std::min(end, offset));
      if (std::max(*writeEnd, start) < end) cut(std::max(*writeEnd, start), end);
    }
  }
  for (auto& [key, bytes] : carried) state.store(std::move(bytes), key);
  state.store(std::make_shared<const Bytes>(data.begin(), data.end()),
              Key{drive, version, offset, static_cast<std::int64_t>(data.size())});
}

void RangeCache::unchangedContent(const std::string& drive, const std::string& previous,
                                  const std::string& version) {
  if (previous == version) return;
  State& state = *state_;
  state.observePressure();
  MutexLock lock(state.mutex);
  // Gathered first, since the inserts may evict the ranges they copy. A copy shares its buffer;
  // the budget still counts it once per entry.
  for (auto& [key, bytes] : state.entriesOf(drive, previous)) {
    state.store(std::move(bytes), Key{drive, version, key.offset, key.length});
  }
}

RangeCache::Usage RangeCache::usage() const {
  MutexLock lock(state_->mutex);
  return Usage{state_->entries.size(), state_->used};
}

int RangeCache::waitersForTesting(const Key& key) const {
  MutexLock lock(state_->mutex);
  auto found = state_->pending.find(key);
  return found == state_->pending.end() ? 0 : found->second->waiters;
}

}  // namespace kessa
