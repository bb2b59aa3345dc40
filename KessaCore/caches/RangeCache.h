// The first layer of the read road: recently read byte ranges of file versions, in memory,
// within a capacity (and, with a budget, within the memory budget the processes share). Readers
// of the same bytes are joined to one fetch from the lower layers; bytes of a fetch that memory
// did not keep (under pressure it keeps none) still serve later readers while the fetch's
// follow-up holds them (a store lower down, on its way), without being counted or kept here. The
// contents stay right across a drive's cache generation, committed writes, content the service
// reports unchanged and memory pressure. Eviction is strict least-recently-used.
//
// Safe for concurrent use: one reader-writer lock guards all state and is never held while a
// fetch runs or a reader waits. value() shares it, since a hit only stamps the entries it uses,
// and so does cutting the pieces a committed write or unchanged content carries over; every
// other step holds it alone, for the bookkeeping of entries and fetches only: the memory
// budget's leases (which may take slab files) are reserved before it is taken, and bytes are
// copied out after it is released (a hit of value() up to kCopiedUnderLock copies them under the
// shared lock, which only a writer waits for). Each fetch runs at once on a thread of the cache's
// pool. Lock order: the cache's lock before the memory budget's (reached under it only to give
// leases back, and to ask again when the budget was full).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "KessaCore/caches/RangeKey.h"
#include "KessaCore/network/SharedMemoryBudget.h"
#include "platform/Bytes.h"
#include "platform/SharedBytes.h"
#include "platform/TaskGroup.h"

namespace kessa {

class RangeCache {
 public:
  // The capacity the client gives every cache.
  static constexpr std::int64_t kDefaultLimit = 32 * 1024 * 1024;
  static constexpr std::size_t kMaximumEntries = 4096;
  // Hits of at most this many bytes are copied under the shared lock; larger ones after it.
  static constexpr std::int64_t kCopiedUnderLock = 65'536;

  // One byte range of one file version; also the key of the disk cache and the read road.
  using Key = RangeKey;

  struct ReadResult {
    Bytes bytes;
    // Bytes of the result this call did not fetch itself: found in memory or in a fetch that
    // another reader had started.
    std::int64_t served = 0;
  };

  struct Usage {
    std::size_t entries = 0;
    std::int64_t bytes = 0;
  };

  // What a fetch gives: its bytes and, optionally, what to do with them once they are with
  // their readers and in memory (storing them lower down, say), so that work stays off the
  // readers' path. `then` runs on the fetch's thread, given the bytes as memory keeps them (so
  // it may keep them too without a copy); what it throws is dropped. While the follow-up or what
  // it hands them to holds them, readers take them as they take the fetch's own (read()).
  struct Fetched {
    // Implicit: a fetch may give its bytes alone.
    Fetched(Bytes fetchedBytes, std::function<void(const SharedBytes&)> andThen = nullptr)
        : bytes(std::move(fetchedBytes)), then(std::move(andThen)) {}
    Bytes bytes;
    std::function<void(const SharedBytes&)> then;
  };

  // Gives exactly `length` bytes of the version from `offset`, or throws. Runs on a thread of
  // its own, may outlive the read that started it (it goes on for other readers) and is asked to
  // stop through the token once no reader waits for it; neither it nor its `then` may refer to a
  // reader's stack.
  using Fetch = std::function<Fetched(std::int64_t offset, std::int64_t length, std::stop_token)>;

  // An empty cache of `limit` bytes; with `budget`, every entry also holds a lease of it.
  explicit RangeCache(std::int64_t limit = kDefaultLimit,
                      std::shared_ptr<SharedMemoryBudget> budget = nullptr);
  // Asks every fetch in flight to stop and waits for it; whatever a fetch uses must outlive the
  // cache. REQUIRES: no call in progress.
  ~RangeCache();
  RangeCache(const RangeCache&) = delete;
  RangeCache& operator=(const RangeCache&) = delete;

  // Records the drive's current cache generation; a new one drops every range of that drive,
  // and fetches started under the old one are not stored.
  void useGeneration(const std::string& generation, const std::string& drive);

  // The whole range when memory holds all of it, else none; empty bytes for a length below 1.
  // Never fetches. Entries used before a gap count as used.
  std::optional<Bytes> value(const Key& key);
  // As value(), with the bytes copied straight into the front of `into` (no buffer of its own):
  // their count, or none when memory lacks some of them. REQUIRES: into.size() >= key.length.
  std::optional<std::size_t> valueInto(const Key& key, std::span<std::uint8_t> into);

  // Whether memory holds all of the range now (any range for a length below 1), without marking
  // anything used; another thread may change that at once, so it only tells which way to look.
  bool holds(const Key& key) const;

  // The whole range, assembled from memory, fetches in flight, fetched bytes on their way lower
  // down (of the same generation) and new fetches of the gaps
  // through `fetch`, under `generation` (or, when absent, the one recorded for the drive).
  // Throws Cancelled when `token` asks to stop (before each step, while waiting, and right after
  // each wait), what a fetch threw, KessaFailure 503 "The server returned an incomplete file
  // range." for a fetch of the wrong length, and std::system_error EINVAL for a range whose end
  // does not fit in 64 bits.
  ReadResult read(const Key& key, const std::optional<std::string>& generation, const Fetch& fetch,
                  std::stop_token token);

  // Stores `bytes` under `key`, evicting the least recently used ranges as needed. Stores
  // nothing, without a word, for empty bytes, bytes over the limit, a `generation` that is not
  // the drive's recorded one, or when the memory budget refuses even after the cache emptied.
  void insert(Bytes bytes, const Key& key, const std::optional<std::string>& generation);
  // The same for bytes shared with their owner (read from a file, say), kept without a copy.
  void insert(SharedBytes bytes, const Key& key, const std::optional<std::string>& generation);

  // After a committed write of `data` at `offset` turned `previous` into `version`: the cached
  // ranges of `previous` outside the write and the written bytes are stored under `version`.
  // The ranges of `previous` stay until evicted.
  void committedWrite(const std::string& drive, const std::optional<std::string>& previous,
                      const std::string& version, std::int64_t offset, ByteView data);

  // The service reported that `version` has the content of `previous`: copies its ranges.
  void unchangedContent(const std::string& drive, const std::string& previous,
                        const std::string& version);

  Usage usage() const;

  // Readers waiting for the fetch of exactly `key`; 0 when none is in flight.
  int waitersForTesting(const Key& key) const;

 private:
  struct State;

  // Stores `ranges` in order, each with a lease reserved before the writer lock is taken.
  static void storeAll(State& state, std::vector<std::pair<Key, SharedBytes>> ranges);

  std::shared_ptr<State> state_;
  // Declared last: stopped and joined first, while the state still exists.
  TaskGroup fetches_;
};

}  // namespace kessa
