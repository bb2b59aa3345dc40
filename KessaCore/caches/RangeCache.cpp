#include "KessaCore/caches/RangeCache.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "KessaCore/caches/RangeCacheEntries.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/SharedMutex.h"

namespace kessa {
namespace {

using SharedBytes = RangeCacheEntries::SharedBytes;
using Piece = RangeCacheEntries::Piece;

std::int64_t sizeOf(ByteView bytes) { return static_cast<std::int64_t>(bytes.size()); }

// The end of a range; none when it does not fit in 64 bits.
std::optional<std::int64_t> endOf(std::int64_t offset, std::int64_t length) {
  std::int64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end)) return std::nullopt;
  return end;
}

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
  static constexpr std::size_t kMaximumPassing = 64;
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
      : budget(budget), fetches(fetches), entries(limit, kMaximumEntries, std::move(budget)) {}

  // Constant after construction.
  const std::shared_ptr<SharedMemoryBudget> budget;
  TaskGroup& fetches;  // owned by the cache, which outlives every use made here

  // Hits of value() share the lock; everything else holds it alone.
  mutable SharedMutex mutex;
  RangeCacheEntries entries GUARDED_BY(mutex);
  bool observing GUARDED_BY(mutex) = false;
  std::optional<SharedMemoryBudget::Observation> observation GUARDED_BY(mutex);
  std::uint64_t memoryEpoch GUARDED_BY(mutex) = 0;
  std::uint64_t nextFetch GUARDED_BY(mutex) = 0;
  std::unordered_map<Key, std::shared_ptr<Pending>> pending GUARDED_BY(mutex);
  // Fetched bytes that memory did not keep, while their follow-up (a store lower down) still
  // holds them: a reader between the fetch and that store takes them instead of fetching them
  // again. Holds no bytes itself.
  struct Passing {
    Key key;
    std::optional<std::string> generation;
    std::weak_ptr<const Bytes> bytes;
  };
  std::vector<Passing> passing GUARDED_BY(mutex);
  std::map<std::string, std::string, std::less<>> generations GUARDED_BY(mutex);

  // A lease of `bytes`, reserved before the lock is taken, so the budget's slab files are never
  // taken under it; none without a budget or when it refuses (the store then makes room and
  // asks again under the lock).
  std::optional<SharedMemoryBudget::Lease> leaseFor(std::int64_t bytes) const EXCLUDES(mutex) {
    if (!budget || bytes < 1) return std::nullopt;
    return budget->reserve(bytes);
  }

  // Registers the pressure handler once, outside the lock: the budget may call it at once.
  void observePressure() EXCLUDES(mutex) {
    if (!budget) return;
    {
      WriterLock lock(mutex);
      if (observing) return;
      observing = true;
    }
    auto registration = budget->observePressure([weak = weak_from_this()] {
      if (auto state = weak.lock()) state->relieveMemory();
    });
    WriterLock lock(mutex);
    observation.emplace(std::move(registration));
  }

  void relieveMemory() EXCLUDES(mutex) {
    WriterLock lock(mutex);
    ++memoryEpoch;
    entries.clear();
  }

  std::optional<std::string> generationOf(std::string_view drive) const REQUIRES_SHARED(mutex) {
    auto found = generations.find(drive);
    if (found == generations.end()) return std::nullopt;
    return found->second;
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

  // Bytes on their way lower down of the key's version under `generation` that hold
  // `position`, with their range; none.
  std::optional<std::pair<Key, SharedBytes>> passingHolding(
      const Key& key, std::int64_t position, const std::optional<std::string>& generation) const
      REQUIRES(mutex) {
    for (const Passing& held : passing) {
      if (held.key.drive == key.drive && held.key.version == key.version &&
          held.generation == generation && held.key.offset <= position &&
          position - held.key.offset < held.key.length) {
        if (auto bytes = held.bytes.lock()) return std::pair(held.key, SharedBytes(bytes));
      }
    }
    return std::nullopt;
  }

  // Where the gap at `position` ends: the next cached, pending or passing range of the version,
  // or `end`.
  std::int64_t gapEnd(const Key& key, std::int64_t position, std::int64_t end) const
      REQUIRES(mutex) {
    std::int64_t result = std::min(end, entries.nextStart(key, position).value_or(end));
    const auto sameVersionAfter = [&](const Key& other) {
      return other.drive == key.drive && other.version == key.version && other.offset > position;
    };
    for (const auto& [pendingKey, fetch] : pending) {
      if (sameVersionAfter(pendingKey)) result = std::min(result, pendingKey.offset);
    }
    for (const Passing& held : passing) {
      if (sameVersionAfter(held.key) && !held.bytes.expired()) {
        result = std::min(result, held.key.offset);
      }
    }
    return result;
  }

  // Joins the fetch of exactly `key`, or starts it, and waits for its bytes.
  SharedBytes awaitBytes(WriterLock& lock, const Key& key,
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
        std::function<void()> then;
        std::weak_ptr<const Bytes> followed;
        Outcome outcome = runFetch(key, fetch, stop, then, followed);
        finish(key, id, std::move(outcome), std::move(followed));
        if (!then) return;
        try {
          then();
        } catch (...) {
          // The readers have their bytes; what follows them is the fetch's own business.
        }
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

  // The fetch's outcome; its follow-up, bound to its bytes, goes to `then`, only with bytes of
  // the right length, and those bytes, as long as something holds them, to `followed`.
  static Outcome runFetch(const Key& key, const Fetch& fetch, std::stop_token stop,
                          std::function<void()>& then, std::weak_ptr<const Bytes>& followed) {
    try {
      Fetched fetched = fetch(key.offset, key.length, stop);
      if (sizeOf(fetched.bytes) != key.length) {
        return std::make_exception_ptr(KessaFailure(
            KessaFailure::kUnavailable, "The server returned an incomplete file range."));
      }
      // The reply's own buffer is the one memory keeps.
      auto bytes = std::make_shared<const Bytes>(std::move(fetched.bytes));
      if (fetched.then) {
        followed = bytes;
        then = [follow = std::move(fetched.then), bytes] { follow(bytes); };
      }
      return SharedBytes(std::move(bytes));
    } catch (...) {
      return std::current_exception();
    }
  }

  void finish(const Key& key, std::uint64_t id, Outcome outcome,
              std::weak_ptr<const Bytes> followed) EXCLUDES(mutex) {
    auto* fetched = std::get_if<SharedBytes>(&outcome);
    // Declared before the lock, so an unused lease goes back after it is released.
    std::optional<SharedMemoryBudget::Lease> lease =
        fetched ? leaseFor(sizeOf(**fetched)) : std::nullopt;
    WriterLock lock(mutex);
    auto found = pending.find(key);
    // Abandoned by its last reader, or replaced: its readers were answered already.
    if (found == pending.end() || found->second->id != id) return;
    std::shared_ptr<Pending> done = std::move(found->second);
    pending.erase(found);
    auto* bytes = std::get_if<SharedBytes>(&outcome);
    if (bytes && done->generation == generationOf(key.drive)) {
      const bool kept =
          done->memoryEpoch == memoryEpoch && entries.store(*bytes, key, std::move(lease));
      // Not kept (memory under pressure keeps nothing): found on their way instead, while the
      // follow-up holds them.
      if (!kept && !followed.expired()) pass(key, done->generation, std::move(followed));
    }
    done->outcome = std::move(outcome);
    done->finished.notify_all();
  }

  void pass(const Key& key, const std::optional<std::string>& generation,
            std::weak_ptr<const Bytes> bytes) REQUIRES(mutex) {
    std::erase_if(passing, [](const Passing& held) { return held.bytes.expired(); });
    // Few are alive, as few stores wait (RangeStoreQueue::kMaximumWaitingBytes); past the bound
    // the oldest is forgotten.
    if (passing.size() >= kMaximumPassing) passing.erase(passing.begin());
    passing.push_back(Passing{key, generation, std::move(bytes)});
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
  {
    // Every read records the generation it found, nearly always the one recorded already: shared,
    // so that concurrent readers do not queue for the exclusive lock.
    ReaderLock lock(state.mutex);
    auto recorded = state.generations.find(drive);
    if (recorded != state.generations.end() && recorded->second == generation) return;
  }
  WriterLock lock(state.mutex);
  auto [recorded, added] = state.generations.try_emplace(drive, generation);
  if (!added) {
    if (recorded->second == generation) return;
    recorded->second = generation;
  }
  state.entries.removeDrive(drive);
}

std::optional<Bytes> RangeCache::value(const Key& key) {
  if (key.length <= 0) return Bytes();
  const auto end = endOf(key.offset, key.length);
  if (!end) return std::nullopt;
  State& state = *state_;
  if (key.length <= kCopiedUnderLock) {
    // Small: copied under the shared lock, which readers share anyway, into a buffer allocated
    // before it; no piece shares an entry's buffer, so no reference count is touched.
    Bytes result;
    result.reserve(static_cast<std::size_t>(key.length));
    ReaderLock lock(state.mutex);
    for (std::int64_t position = key.offset; position < *end;) {
      const auto* covering = state.entries.covering(key, position);
      if (!covering) return std::nullopt;
      position = state.entries.copy(*covering, position, *end, result);
    }
    return result;
  }
  std::vector<Piece> pieces;
  pieces.reserve(4);  // allocated before the lock: most hits take one or two entries
  {
    // Shared: a hit only stamps its entries' last use.
    ReaderLock lock(state.mutex);
    for (std::int64_t position = key.offset; position < *end;) {
      const auto* covering = state.entries.covering(key, position);
      if (!covering) return std::nullopt;
      position = state.entries.take(*covering, position, *end, pieces);
    }
  }
  // Copied outside the lock: readers of large ranges do not hold up each other.
  return assemble(pieces);
}

std::optional<std::size_t> RangeCache::valueInto(const Key& key, std::span<std::uint8_t> into) {
  if (key.length <= 0) return 0;
  const auto end = endOf(key.offset, key.length);
  if (!end) return std::nullopt;
  State& state = *state_;
  std::vector<Piece> pieces;
  pieces.reserve(4);
  {
    ReaderLock lock(state.mutex);
    for (std::int64_t position = key.offset; position < *end;) {
      const auto* covering = state.entries.covering(key, position);
      if (!covering) return std::nullopt;
      position = state.entries.take(*covering, position, *end, pieces);
    }
  }
  // Copied outside the lock, as value() copies a large range.
  std::size_t placed = 0;
  for (const Piece& piece : pieces) {
    const auto first = piece.bytes->begin() + piece.from;
    std::copy(first, first + piece.count, into.begin() + static_cast<std::ptrdiff_t>(placed));
    placed += static_cast<std::size_t>(piece.count);
  }
  return placed;
}

bool RangeCache::holds(const Key& key) const {
  if (key.length <= 0) return true;
  const auto end = endOf(key.offset, key.length);
  if (!end) return false;
  const State& state = *state_;
  ReaderLock lock(state.mutex);
  for (std::int64_t position = key.offset; position < *end;) {
    const auto* covering = state.entries.covering(key, position);
    if (!covering) return false;
    position = covering->first.offset + sizeOf(*covering->second.bytes());
  }
  return true;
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
    WriterLock lock(state.mutex);
    const auto inForce = generation ? generation : state.generationOf(key.drive);
    for (std::int64_t position = key.offset; position < *end;) {
      Cancelled::check(token);
      if (const auto* covering = state.entries.covering(key, position)) {
        const std::int64_t next = state.entries.take(*covering, position, *end, pieces);
        served += next - position;
        position = next;
      } else if (auto held = state.passingHolding(key, position, inForce)) {
        const std::int64_t next = std::min(held->first.offset + held->first.length, *end);
        pieces.push_back(
            Piece{std::move(held->second), position - held->first.offset, next - position});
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
  insert(SharedBytes::owning(std::move(bytes)), key, generation);
}

void RangeCache::insert(SharedBytes bytes, const Key& key,
                        const std::optional<std::string>& generation) {
  State& state = *state_;
  state.observePressure();
  std::optional<SharedMemoryBudget::Lease> lease = state.leaseFor(sizeOf(*bytes));
  WriterLock lock(state.mutex);
  if (generation && state.generationOf(key.drive) != generation) return;
  state.entries.store(std::move(bytes), key, std::move(lease));
}

void RangeCache::committedWrite(const std::string& drive,
                                const std::optional<std::string>& previous,
                                const std::string& version, std::int64_t offset, ByteView data) {
  const auto writeEnd = endOf(offset, static_cast<std::int64_t>(data.size()));
  if (!writeEnd) return;
  State& state = *state_;
  state.observePressure();
  // The pieces are cut under the shared lock, before any insert (inserts may evict the entries
  // they come from); the leases are reserved with no lock held; then all is stored at once.
  // Versions never change content, so pieces cut from `previous` stay right meanwhile.
  std::vector<std::pair<Key, SharedBytes>> carried;
  if (previous) {
    ReaderLock lock(state.mutex);
    for (const auto& entry : state.entries.rangesOf(drive, *previous)) {
      const ByteView bytes = *entry.second;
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
  carried.emplace_back(Key{drive, version, offset, static_cast<std::int64_t>(data.size())},
                       std::make_shared<const Bytes>(data.begin(), data.end()));
  storeAll(state, std::move(carried));
}

void RangeCache::storeAll(State& state, std::vector<std::pair<Key, SharedBytes>> ranges) {
  std::vector<std::optional<SharedMemoryBudget::Lease>> leases;
  leases.reserve(ranges.size());
  for (const auto& [key, bytes] : ranges) leases.push_back(state.leaseFor(sizeOf(*bytes)));
  WriterLock lock(state.mutex);
  for (std::size_t index = 0; index < ranges.size(); ++index) {
    state.entries.store(std::move(ranges[index].second), ranges[index].first,
                        std::move(leases[index]));
  }
}

void RangeCache::unchangedContent(const std::string& drive, const std::string& previous,
                                  const std::string& version) {
  if (previous == version) return;
  State& state = *state_;
  state.observePressure();
  // Gathered first, since the inserts may evict the ranges they copy. A copy shares its buffer;
  // the budget still counts it once per entry.
  std::vector<std::pair<Key, SharedBytes>> copies;
  {
    ReaderLock lock(state.mutex);
    copies = state.entries.rangesOf(drive, previous);
  }
  for (auto& [key, bytes] : copies) key.version = version;
  storeAll(state, std::move(copies));
}

RangeCache::Usage RangeCache::usage() const {
  ReaderLock lock(state_->mutex);
  return Usage{state_->entries.count(), state_->entries.bytes()};
}

int RangeCache::waitersForTesting(const Key& key) const {
  ReaderLock lock(state_->mutex);
  auto found = state_->pending.find(key);
  return found == state_->pending.end() ? 0 : found->second->waiters;
}

}  // namespace kessa
