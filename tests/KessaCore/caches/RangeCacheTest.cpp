// The in-memory range cache: lookups over adjacent and overlapping entries, one fetch per gap
// joined by concurrent readers, cancellation, generations, capacity, committed writes, and
// memory pressure through a real memory budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "KessaCore/caches/RangeCache.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/TransportError.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/ManualMemoryPressure.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::eventually;
using testing::ManualMemoryPressure;
using testing::TemporaryDirectory;
using Key = RangeCache::Key;

// Runs the range cache against an origin whose bytes follow from their positions, so results can
// be checked without keeping a copy. The origin can hold its fetches, which lets a test park one
// or two readers on a fetch, then cancel one, change the generation or raise memory pressure, and
// let go afterwards. A Reader runs one read on its own thread and keeps the result or the
// exception until it is asked. In the results, served counts the bytes that needed no fetch of the
// reader's own: those from memory, from a joined fetch, or still held by a follow-up.
constexpr std::int64_t kMiB = 1024 * 1024;

// The content of every test file: each position has its own checkable byte.
Bytes pattern(std::int64_t offset, std::int64_t length) {
  // A negative length gives an empty buffer; cast directly it would become a huge size.
  Bytes bytes(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Since 7 and 251 share no factor, the values repeat only after 251 positions: 0 gives 0, 1
    // gives 7, and 36 gives 252 % 251 = 1. Bytes taken from a wrong offset therefore show, unless
    // the shift is a multiple of 251.
    bytes[i] = static_cast<std::uint8_t>((offset + static_cast<std::int64_t>(i)) * 7 % 251);
  }
  return bytes;
}

Key key(std::int64_t offset, std::int64_t length, std::string version = "v1") {
  return Key{"drive", std::move(version), offset, length};
}

// The lower layers as the cache sees them: a file of pattern bytes, fetched on the cache's
// threads; calls can be held until the test lets them go.
class Origin {
 public:
  struct Call {
    std::int64_t offset;
    std::int64_t length;
    friend bool operator==(const Call&, const Call&) = default;
  };

  RangeCache::Fetch fetch() const {
    // The lambda shares ownership of the state, so a fetch still running on a cache thread does
    // not depend on the Origin object.
    return [state = state_](std::int64_t offset, std::int64_t length, std::stop_token stop) {
      return state->serve(offset, length, stop);
    };
  }

  // Has to be called before the read starts, since a fetch that finds the origin free goes
  // straight through.
  void hold() {
    std::lock_guard lock(state_->mutex);
    state_->held = true;
  }
  void letGo() {
    {
      std::lock_guard lock(state_->mutex);
      state_->held = false;
    }
    state_->changed.notify_all();
  }
  // A negative value makes the answer too long: with -1 a request for 100 bytes gets 101.
  void giveShortBy(std::int64_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->shortBy = bytes;
  }
  void failWith(std::exception_ptr failure) {
    std::lock_guard lock(state_->mutex);
    state_->failure = std::move(failure);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  // Counts the calls waiting at this moment, not whether hold is set. Tests poll it to learn that
  // a fetch has reached the origin.
  int held() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting;
  }
  int stopped() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopped;
  }

 private:
  struct State {
    std::mutex mutex;
    // The plain std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any changed;
    bool held = false;
    std::int64_t shortBy = 0;
    std::exception_ptr failure;
    std::vector<Call> calls;
    int waiting = 0;
    int stopped = 0;

    Bytes serve(std::int64_t offset, std::int64_t length, std::stop_token stop) {
      std::unique_lock lock(mutex);
      // Recorded before the wait, so calls lists held and later cancelled fetches too, in order of
      // arrival.
      calls.push_back(Call{offset, length});
      ++waiting;
      // Gives the final value of the condition: false means that a stop came while the origin was
      // still held. A stop that comes when it is no longer held does not count, and the bytes are
      // delivered.
      const bool free = changed.wait(lock, stop, [&] { return !held; });
      --waiting;
      if (!free) {
        ++stopped;
        throw Cancelled();
      }
      if (failure) std::rethrow_exception(failure);
      return pattern(offset, length - shortBy);
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One read on a thread of its own.
class Reader {
 public:
  // The key, the generation and the fetch are copied into the thread, but the cache is borrowed
  // and has to outlive the reader.
  Reader(RangeCache& cache, Key key, const Origin& origin,
         std::optional<std::string> generation = std::nullopt) {
    thread_ = std::jthread(
        [&cache, key, fetch = origin.fetch(), generation, this](std::stop_token token) {
          try {
            result_ = cache.read(key, generation, fetch, token);
          } catch (...) {
            failure_ = std::current_exception();
          }
          done_ = true;
        });
  }

  void cancel() { thread_.request_stop(); }
  // Waits for the end; the result, or none when the read failed.
  std::optional<RangeCache::ReadResult> result() {
    // The join is what makes the plain members written by the thread readable here. It works once:
    // result and failure both join, so a test asks a reader for one of them, a single time.
    thread_.join();
    return result_;
  }
  std::exception_ptr failure() {
    thread_.join();
    return failure_;
  }
  bool done() const { return done_; }

 private:
  std::optional<RangeCache::ReadResult> result_;
  std::exception_ptr failure_;
  std::atomic<bool> done_ = false;
  // Declared last so that it is destroyed first: its destructor requests a stop and joins while
  // the members that the thread writes still exist.
  std::jthread thread_;
};

// A reader of `first` whose fetch the origin holds, and a reader of `second` that joins that
// fetch; returned once both wait for it.
std::pair<std::unique_ptr<Reader>, std::unique_ptr<Reader>> joinedReaders(RangeCache& cache,
                                                                          Origin& origin,
                                                                          const Key& first,
                                                                          const Key& second) {
  // The origin is still held on return, so the caller has to let go before asking a reader that
  // was not cancelled for its result.
  origin.hold();
  auto starter = std::make_unique<Reader>(cache, first, origin);
  // Without this wait the second reader might arrive first and start the fetch itself, which would
  // swap the expected served counts.
  EXPECT_TRUE(eventually([&] { return origin.held() == 1; }));
  auto joiner = std::make_unique<Reader>(cache, second, origin);
  // Waiters are counted at the range of the fetch, so a joiner that asked for another range is
  // found under the first key.
  EXPECT_TRUE(eventually([&] { return cache.waitersForTesting(first) == 2; }));
  return {std::move(starter), std::move(joiner)};
}

// False for a null pointer, which means that the read succeeded, and for an exception of another
// type.
template <class Failure>
bool failsWith(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const Failure&) {
    return true;
  } catch (...) {
  }
  return false;
}

TEST(RangeCacheTest, ValueNeedsEveryByteInMemory) {
  RangeCache cache;
  cache.insert(pattern(0, 100), key(0, 100), std::nullopt);
  cache.insert(pattern(200, 100), key(200, 100), std::nullopt);
  // An empty or negative length counts as found, with no bytes, and not as a miss.
  EXPECT_EQ(cache.value(key(50, 0)), Bytes());
  EXPECT_EQ(cache.value(key(50, -3)), Bytes());
  EXPECT_EQ(cache.value(key(20, 60)), pattern(20, 60));
  // Bytes 100 to 199 are missing, and a lookup gives no partial result.
  EXPECT_FALSE(cache.value(key(0, 300)));
  EXPECT_FALSE(cache.value(key(0, 100, "v2")));
  EXPECT_FALSE((cache.value(Key{"other", "v1", 0, 100})));
}

// The bytes valueInto copies into a buffer of the key's length with guard bytes after it, which
// it must leave alone; none when it found none.
std::optional<Bytes> copiedInto(RangeCache& cache, const Key& wanted) {
  // The buffer is eight bytes longer than the range, so valueInto has to stop at the length of the
  // key and not at the end of the buffer.
  Bytes buffer(static_cast<std::size_t>(std::max<std::int64_t>(wanted.length, 0)) + 8, 0xEE);
  const std::optional<std::size_t> placed = cache.valueInto(wanted, buffer);
  EXPECT_TRUE(std::all_of(buffer.end() - 8, buffer.end(), [](std::uint8_t b) { return b == 0xEE; }))
      << "valueInto wrote past the range";
  if (!placed) return std::nullopt;
  buffer.resize(*placed);
  return buffer;
}

// Small hits are copied under the shared lock, larger ones after it, and valueInto copies into
// the caller's buffer: each way, across the entries' seams, the bytes and the gaps are the same.
TEST(RangeCacheTest, HitsOnEitherSideOfTheCopyUnderTheLockGiveTheSameBytes) {
  constexpr std::int64_t kSmall = RangeCache::kCopiedUnderLock;
  RangeCache cache;
  // Each entry is half the threshold long, so ranges of about the threshold or more cross at least
  // one seam.
  for (std::int64_t offset = 0; offset < 4 * kSmall; offset += kSmall / 2) {
    cache.insert(pattern(offset, kSmall / 2), key(offset, kSmall / 2), std::nullopt);
  }
  for (std::int64_t length : {std::int64_t{1}, kSmall - 1, kSmall, kSmall + 1, 3 * kSmall}) {
    // The farthest range starts at kSmall - 3 and is 3 * kSmall long, so it ends three bytes
    // before the end of the cached part.
    for (std::int64_t offset : {std::int64_t{0}, kSmall / 2 - 1, kSmall - 3}) {
      SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(length));
      EXPECT_EQ(cache.value(key(offset, length)), pattern(offset, length));
      EXPECT_EQ(copiedInto(cache, key(offset, length)), pattern(offset, length));
    }
  }
  // Past the cached bytes, on both sides.
  EXPECT_FALSE(cache.value(key(4 * kSmall - 10, 11)));
  // Ends at 4 * kSmall + 1, one byte too far like the range before it, but is longer than the
  // threshold.
  EXPECT_FALSE(cache.value(key(3 * kSmall, kSmall + 1)));
  EXPECT_FALSE(copiedInto(cache, key(4 * kSmall - 10, 11)));
  EXPECT_FALSE(copiedInto(cache, key(3 * kSmall, kSmall + 1)));
  EXPECT_FALSE(copiedInto(cache, key(0, 100, "v2")));
  EXPECT_EQ(copiedInto(cache, key(50, 0)), Bytes());
}

TEST(RangeCacheTest, RangesSpreadOverEntriesAreServedWhole) {
  RangeCache cache;
  cache.insert(pattern(0, 100), key(0, 100), std::nullopt);
  cache.insert(pattern(100, 100), key(100, 100), std::nullopt);
  EXPECT_EQ(cache.value(key(50, 100)), pattern(50, 100));
  Origin origin;
  auto read = cache.read(key(0, 200), std::nullopt, origin.fetch(), {});
  EXPECT_EQ(read.bytes, pattern(0, 200));
  EXPECT_EQ(read.served, 200);
  EXPECT_TRUE(origin.calls().empty());
}

TEST(RangeCacheTest, OfEntriesHoldingAPositionTheOneReachingFarthestIsUsed) {
  RangeCache cache;
  // Overlapping entries are kept side by side. At position 0 the first two compete, and starting
  // with the shorter one would put 'a' bytes into the answer.
  cache.insert(Bytes(50, 'a'), key(0, 50), std::nullopt);
  cache.insert(Bytes(150, 'b'), key(0, 150), std::nullopt);
  cache.insert(Bytes(20, 'c'), key(10, 20), std::nullopt);
  EXPECT_EQ(cache.value(key(0, 150)), Bytes(150, 'b'));
}

TEST(RangeCacheTest, HoldsTellsWhetherEveryByteIsInMemoryWithoutUsingAnything) {
  // Room for exactly the two ranges below, so a third has to push one out.
  RangeCache cache(2 * kMiB);
  cache.insert(pattern(0, kMiB), key(0, kMiB), std::nullopt);
  cache.insert(pattern(kMiB, kMiB), key(kMiB, kMiB), std::nullopt);
  struct Case {
    Key asked;
    bool held;
  };
  // The range at kMiB - 5 crosses the seam between the entries, and the one of 2 * kMiB + 1 ends a
  // byte too far. At INT64_MAX the end of the range would overflow, which has to come out as not
  // held.
  for (const Case& each :
       {Case{key(10, 0), true}, Case{key(10, -1), true}, Case{key(kMiB - 5, 10), true},
        Case{key(0, 2 * kMiB), true}, Case{key(0, 2 * kMiB + 1), false},
        Case{key(0, 10, "v2"), false}, Case{key(INT64_MAX, 2), false}}) {
    EXPECT_EQ(cache.holds(each.asked), each.held) << each.asked.offset << "+" << each.asked.length;
  }
  // Asking about the older range did not make it the newer one: it is the one to go.
  ASSERT_TRUE(cache.holds(key(0, 1)));
  cache.insert(pattern(2 * kMiB, kMiB), key(2 * kMiB, kMiB), std::nullopt);
  EXPECT_FALSE(cache.holds(key(0, 1)));
  EXPECT_TRUE(cache.holds(key(kMiB, 2 * kMiB)));
}

TEST(RangeCacheTest, ConcurrentReadersOfAnUncachedRangeShareOneFetch) {
  RangeCache cache;
  Origin origin;
  auto [first, second] = joinedReaders(cache, origin, key(0, 1000), key(0, 1000));
  origin.letGo();
  auto one = first->result();
  auto two = second->result();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->bytes, pattern(0, 1000));
  EXPECT_EQ(two->bytes, pattern(0, 1000));
  // The starter's bytes came by its own fetch and count as 0; the joiner got the same 1000 without
  // one.
  EXPECT_EQ(one->served, 0);
  EXPECT_EQ(two->served, 1000);
  EXPECT_EQ(origin.calls(), (std::vector<Origin::Call>{{0, 1000}}));
  EXPECT_EQ(cache.value(key(0, 1000)), pattern(0, 1000));
}

TEST(RangeCacheTest, AReadJoinsAFetchHoldingItsStartAndFetchesOnlyTheGaps) {
  RangeCache cache;
  cache.insert(pattern(120, 10), key(120, 10), std::nullopt);
  Origin origin;
  // The second reader wants 50 to 149. It takes 50 to 99 from the first fetch, fetches 100 to 119,
  // finds 120 to 129 in memory and fetches 130 to 149, which makes the three calls expected below.
  auto [first, second] = joinedReaders(cache, origin, key(0, 100), key(50, 100));
  origin.letGo();
  auto read = second->result();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, pattern(50, 100));
  EXPECT_EQ(read->served, 60);  // 50 joined, 10 cached
  EXPECT_EQ(origin.calls(), (std::vector<Origin::Call>{{0, 100}, {100, 20}, {130, 20}}));
}

// What a fetch leaves to do (the disk store) runs on the fetch's thread once its reader has the
// bytes and memory holds them; bytes of the wrong length leave nothing to do.
TEST(RangeCacheTest, WhatAFetchLeavesToDoRunsAfterItsReaderHasTheBytes) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<Bytes> followed;
  const RangeCache::Fetch fetch = [&](std::int64_t offset, std::int64_t length, std::stop_token) {
    // A read at offset 0 gets its full length and a read elsewhere one byte less, so one fetch
    // plays both the good and the bad answer.
    const std::int64_t given = offset == 0 ? length : length - 1;
    return RangeCache::Fetched(pattern(offset, given), [&](const SharedBytes& bytes) {
      std::unique_lock lock(mutex);
      // The limit keeps a failing test from hanging: a read that waited for its follow-up would
      // return after thirty seconds with followed already filled, and the check for empty below
      // would report it.
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
      followed.emplace_back(bytes->begin(), bytes->end());
    });
  };
  {
    // Declared last: its end waits for the follow-ups, which use what is declared above.
    RangeCache cache;
    EXPECT_EQ(cache.read(key(0, 100), std::nullopt, fetch, {}).bytes, pattern(0, 100));
    EXPECT_EQ(cache.value(key(0, 100)), pattern(0, 100));
    // The answer has 99 bytes for a request of 100, so the read fails and its follow-up must not
    // run.
    EXPECT_EQ(
        testing::failureOf([&] { cache.read(key(100, 100), std::nullopt, fetch, {}); })->status(),
        KessaFailure::kUnavailable);
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(followed.empty()) << "the follow-up ran before the read returned";
      released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return !followed.empty();
    }));
  }
  // Read without the lock, since the cache has ended by now and no follow-up is left. A single
  // element shows that the short answer was not followed up.
  EXPECT_EQ(followed, std::vector<Bytes>{pattern(0, 100)});
}

TEST(RangeCacheTest, AFetchOfTheWrongLengthFailsEveryWaiter) {
  // The origin answers with 99 and then with 101 bytes; too many are as wrong as too few.
  for (std::int64_t shortBy : {1, -1}) {
    RangeCache cache;
    Origin origin;
    origin.giveShortBy(shortBy);
    auto [first, second] = joinedReaders(cache, origin, key(0, 100), key(0, 100));
    origin.letGo();
    for (Reader* reader : {first.get(), second.get()}) {
      try {
        std::rethrow_exception(reader->failure());
      } catch (const KessaFailure& failure) {
        EXPECT_EQ(failure.status(), KessaFailure::kUnavailable);
        EXPECT_EQ(failure.message(), "The server returned an incomplete file range.");
        EXPECT_FALSE(failure.remote());
        EXPECT_FALSE(failure.retryAfter());
      }
    }
    EXPECT_FALSE(cache.value(key(0, 100)));
    // Nothing of the answer is kept, not even the part that was asked for.
    EXPECT_EQ(cache.usage().entries, 0u);
  }
}

TEST(RangeCacheTest, AFailedFetchFailsEveryWaiterWithItsError) {
  RangeCache cache;
  Origin origin;
  origin.failWith(std::make_exception_ptr(
      TransportError(TransportError::Kind::networkConnectionLost, "connection lost")));
  auto [first, second] = joinedReaders(cache, origin, key(0, 100), key(0, 100));
  origin.letGo();
  // The origin's error reaches both readers with its own type and is not turned into a
  // KessaFailure.
  EXPECT_TRUE(failsWith<TransportError>(first->failure()));
  EXPECT_TRUE(failsWith<TransportError>(second->failure()));
  EXPECT_EQ(cache.usage().entries, 0u);
}

TEST(RangeCacheTest, CancellingOneOfTwoWaitersKeepsTheFetch) {
  RangeCache cache;
  Origin origin;
  auto [first, second] = joinedReaders(cache, origin, key(0, 100), key(0, 100));
  first->cancel();
  // Asking for the failure joins the first reader, so it has left the fetch by the time the
  // waiters are counted.
  EXPECT_TRUE(failsWith<Cancelled>(first->failure()));
  EXPECT_EQ(cache.waitersForTesting(key(0, 100)), 1);
  origin.letGo();
  auto read = second->result();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, pattern(0, 100));
  EXPECT_EQ(origin.stopped(), 0);
  EXPECT_EQ(cache.value(key(0, 100)), pattern(0, 100));
}

TEST(RangeCacheTest, CancellingTheLastWaiterCancelsTheFetch) {
  RangeCache cache;
  Origin origin;
  origin.hold();
  Reader only(cache, key(0, 100), origin);
  // Cancelling sooner could end the read before any fetch had reached the origin.
  ASSERT_TRUE(eventually([&] { return origin.held() == 1; }));
  only.cancel();
  EXPECT_TRUE(failsWith<Cancelled>(only.failure()));
  // Polled, because the reader may give up before the thread of the fetch has noticed the stop.
  EXPECT_TRUE(eventually([&] { return origin.stopped() == 1; }));
  EXPECT_EQ(cache.waitersForTesting(key(0, 100)), 0);
  origin.letGo();
  auto again = cache.read(key(0, 100), std::nullopt, origin.fetch(), {});
  EXPECT_EQ(again.bytes, pattern(0, 100));
  // The second read started a fetch of its own and did not join the cancelled one.
  EXPECT_EQ(origin.calls().size(), 2u);
}

TEST(RangeCacheTest, AStoppedReaderIsRefusedEvenWhenTheBytesAreInMemory) {
  RangeCache cache;
  cache.insert(pattern(0, 100), key(0, 100), std::nullopt);
  std::stop_source stop;
  // Stopped before the read starts: the bytes could be had without waiting, yet the read still has
  // to throw.
  stop.request_stop();
  Origin origin;
  EXPECT_THROW(cache.read(key(0, 100), std::nullopt, origin.fetch(), stop.get_token()), Cancelled);
}

TEST(RangeCacheTest, ANewGenerationDropsTheDriveAndFetchesStartedBeforeAreNotStored) {
  RangeCache cache;
  cache.useGeneration("g1", "drive");
  cache.insert(pattern(0, 100), key(0, 100), "g1");
  // Without a generation the insert is not compared with any, so it works for a drive that has
  // none recorded.
  cache.insert(pattern(0, 100), Key{"other", "v1", 0, 100}, std::nullopt);
  ASSERT_TRUE(cache.value(key(0, 100)));
  // Naming the current generation again drops nothing.
  cache.useGeneration("g1", "drive");
  EXPECT_TRUE(cache.value(key(0, 100)));

  Origin origin;
  origin.hold();
  // This reader names no generation, yet its fetch belongs to the one in force when it started.
  Reader stale(cache, key(500, 100), origin);
  ASSERT_TRUE(eventually([&] { return origin.held() == 1; }));
  cache.useGeneration("g2", "drive");
  EXPECT_FALSE(cache.value(key(0, 100)));
  EXPECT_TRUE((cache.value(Key{"other", "v1", 0, 100})));
  origin.letGo();
  // The reader still gets its bytes; the change of generation just keeps them out of memory.
  auto read = stale.result();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, pattern(500, 100));
  EXPECT_FALSE(cache.value(key(500, 100)));
  // Bytes read under the old generation are refused; under the new one they are kept.
  cache.insert(pattern(0, 100), key(0, 100), "g1");
  EXPECT_FALSE(cache.value(key(0, 100)));
  cache.insert(pattern(0, 100), key(0, 100), "g2");
  EXPECT_TRUE(cache.value(key(0, 100)));
}

TEST(RangeCacheTest, InsertsThatAreNotStored) {
  RangeCache cache(kMiB);
  cache.insert(pattern(0, 10), key(0, 10), "g1");  // no generation recorded for the drive
  cache.insert(Bytes(), key(0, 0), std::nullopt);
  // One byte more than the whole capacity, so evicting everything else would not make room.
  cache.insert(pattern(0, kMiB + 1), key(0, kMiB + 1), std::nullopt);
  // The end would lie 5 beyond the largest 64-bit value, so the range cannot be represented.
  cache.insert(pattern(0, 10), key(std::numeric_limits<std::int64_t>::max() - 5, 10), std::nullopt);
  EXPECT_EQ(cache.usage().entries, 0u);
}

TEST(RangeCacheTest, CapacityAndEntryCountEvictTheLeastRecentlyUsed) {
  RangeCache cache;
  // These 32 ranges fill the default capacity, so one more has to push one out.
  for (std::int64_t i = 0; i < 32; ++i)
    cache.insert(pattern(i * kMiB, kMiB), key(i * kMiB, kMiB), std::nullopt);
  // Using the oldest range makes the second oldest the one to go.
  ASSERT_TRUE(cache.value(key(0, 1)));
  cache.insert(pattern(32 * kMiB, kMiB), key(32 * kMiB, kMiB), std::nullopt);
  EXPECT_TRUE(cache.value(key(0, kMiB)));
  EXPECT_FALSE(cache.value(key(kMiB, kMiB)));
  EXPECT_EQ(cache.usage().entries, 32u);
  EXPECT_EQ(cache.usage().bytes, 32 * kMiB);

  RangeCache small;
  // Entries of one byte hardly touch the capacity, so here the entry count is the bound: the
  // 4097th insert drops offset 0. The remaining 4096 entries are still served as one range.
  for (std::int64_t i = 0; i < 4097; ++i) small.insert(Bytes{1}, key(i, 1), std::nullopt);
  EXPECT_EQ(small.usage().entries, 4096u);
  EXPECT_FALSE(small.value(key(0, 1)));
  EXPECT_TRUE(small.value(key(1, 4096)));
}

TEST(RangeCacheTest, ACommittedWriteCarriesTheUntouchedPiecesOver) {
  RangeCache cache;
  cache.insert(pattern(0, 300), key(0, 300, "v1"), std::nullopt);
  const Bytes written(10, 0xEE);
  cache.committedWrite("drive", "v1", "v2", 100, written);
  // The old version keeps its one range; the new one gets 0 to 99, the written 100 to 109, and 110
  // to 299.
  EXPECT_EQ(cache.usage().entries, 4u);
  EXPECT_EQ(cache.value(key(0, 100, "v2")), pattern(0, 100));
  EXPECT_EQ(cache.value(key(100, 10, "v2")), written);
  EXPECT_EQ(cache.value(key(110, 190, "v2")), pattern(110, 190));
  EXPECT_EQ(cache.value(key(0, 300, "v1")), pattern(0, 300));

  // Without a previous version only the written bytes are known.
  cache.committedWrite("drive", std::nullopt, "v3", 100, written);
  EXPECT_EQ(cache.value(key(100, 10, "v3")), written);
  EXPECT_FALSE(cache.value(key(0, 1, "v3")));
}

TEST(RangeCacheTest, AWriteAcrossSeveralEntriesCutsEachOfThem) {
  RangeCache cache;
  cache.insert(pattern(0, 100), key(0, 100), std::nullopt);
  cache.insert(pattern(100, 100), key(100, 100), std::nullopt);
  cache.insert(pattern(400, 50), key(400, 50), std::nullopt);
  const Bytes written(60, 0xAB);
  // The write covers 70 to 129. It leaves 0 to 69 of the first entry and 130 to 199 of the second,
  // while the entry at 400 is carried over whole.
  cache.committedWrite("drive", "v1", "v2", 70, written);
  Bytes expected = pattern(0, 70);
  expected.insert(expected.end(), written.begin(), written.end());
  const Bytes tail = pattern(130, 70);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(cache.value(key(0, 200, "v2")), expected);
  EXPECT_EQ(cache.value(key(400, 50, "v2")), pattern(400, 50));
}

TEST(RangeCacheTest, UnchangedContentCopiesTheRanges) {
  RangeCache cache;
  cache.insert(pattern(0, 100), key(0, 100, "v1"), std::nullopt);
  // With the same version on both sides nothing may be added or lost.
  cache.unchangedContent("drive", "v1", "v1");
  EXPECT_EQ(cache.usage().entries, 1u);
  cache.unchangedContent("drive", "v1", "v2");
  EXPECT_EQ(cache.value(key(0, 100, "v2")), pattern(0, 100));
  EXPECT_EQ(cache.value(key(0, 100, "v1")), pattern(0, 100));
  // Both versions count in full, 100 bytes each, although their content is the same.
  EXPECT_EQ(cache.usage().bytes, 200);
}

TEST(RangeCacheBudgetTest, PressureEmptiesTheCacheAndAFetchInFlightIsNotStored) {
  TemporaryDirectory support;
  ManualMemoryPressure pressure;
  auto budget = SharedMemoryBudget::create(support.path(), pressure.source());
  RangeCache cache(RangeCache::kDefaultLimit, budget);
  cache.insert(pattern(0, 3 * kMiB), key(0, 3 * kMiB), std::nullopt);
  ASSERT_EQ(cache.usage().entries, 1u);

  Origin origin;
  origin.hold();
  Reader reader(cache, key(5 * kMiB, 100), origin);
  ASSERT_TRUE(eventually([&] { return origin.held() == 1; }));
  // Posted while the fetch is held. The usage is read right afterwards without polling, so the
  // cache has to be empty by the time post returns.
  pressure.post(MemoryPressureSource::Level::warning);
  EXPECT_EQ(cache.usage().entries, 0u);
  EXPECT_EQ(cache.usage().bytes, 0);
  pressure.post(MemoryPressureSource::Level::normal);
  // Every lease went back: the whole budget is free again.
  EXPECT_TRUE(budget->reserve(SharedMemoryBudget::kLimit));

  origin.letGo();
  auto read = reader.result();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, pattern(5 * kMiB, 100));
  EXPECT_FALSE(cache.value(key(5 * kMiB, 100)));
  // Later fetches are stored again.
  cache.read(key(7 * kMiB, 100), std::nullopt, origin.fetch(), {});
  EXPECT_TRUE(cache.value(key(7 * kMiB, 100)));
}

// Under pressure memory keeps no fetched bytes; while their follow-up (the disk store) holds
// them, later readers of the same generation take them instead of fetching them again.
TEST(RangeCacheBudgetTest, UnderPressureBytesOnTheirWayLowerDownServeLaterReaders) {
  TemporaryDirectory support;
  ManualMemoryPressure pressure;
  auto budget = SharedMemoryBudget::create(support.path(), pressure.source());
  pressure.post(MemoryPressureSource::Level::warning);
  // Declared before the cache, because follow-ups use them on its threads until it ends.
  std::mutex mutex;
  std::vector<SharedBytes> held;  // as the store queue holds them until they are stored
  Origin origin;
  const RangeCache::Fetch fetch = [&, plain = origin.fetch()](std::int64_t offset,
                                                              std::int64_t length,
                                                              std::stop_token stop) {
    return RangeCache::Fetched(plain(offset, length, stop).bytes, [&](const SharedBytes& bytes) {
      std::lock_guard lock(mutex);
      held.push_back(bytes);
    });
  };
  {
    RangeCache cache(RangeCache::kDefaultLimit, budget);
    cache.useGeneration("g1", "drive");
    EXPECT_EQ(cache.read(key(0, 100), std::nullopt, fetch, {}).bytes, pattern(0, 100));
    // Memory kept nothing, so the reads below can be served only from the bytes that the follow-up
    // holds.
    EXPECT_EQ(cache.usage().bytes, 0);

    struct Case {
      Key read;
      std::int64_t served;
      std::vector<Origin::Call> calls;  // after the read
    };
    const std::vector<Case> cases = {
        {key(0, 100), 100, {{0, 100}}},
        {key(20, 30), 30, {{0, 100}}},
        // Past their end only the rest is fetched; before their start the gap ends where they
        // begin.
        {key(50, 100), 50, {{0, 100}, {100, 50}}},
        {key(200, 10), 0, {{0, 100}, {100, 50}, {200, 10}}},
        {key(180, 40), 10, {{0, 100}, {100, 50}, {200, 10}, {180, 20}, {210, 10}}},
    };
    // The order matters: the calls add up, and each fetch leaves more bytes held. The last case
    // wants 180 to 219 and finds 200 to 209 from the case before it, so it fetches 20 bytes at 180
    // and 10 at 210.
    for (const Case& c : cases) {
      const RangeCache::ReadResult read = cache.read(c.read, std::nullopt, fetch, {});
      EXPECT_EQ(read.bytes, pattern(c.read.offset, c.read.length)) << c.read.offset;
      EXPECT_EQ(read.served, c.served) << c.read.offset;
      EXPECT_EQ(origin.calls(), c.calls) << c.read.offset;
    }
    // Bytes of an older generation are not served.
    cache.useGeneration("g2", "drive");
    cache.read(key(0, 100), std::nullopt, fetch, {});
    // The bytes of the first generation are still in held, yet the read makes one new call.
    EXPECT_EQ(origin.calls().size(), cases.back().calls.size() + 1);
    EXPECT_EQ(cache.usage().bytes, 0);
  }
}

TEST(RangeCacheBudgetTest, ACacheMadeUnderPressureEmptiesItselfAtItsFirstUse) {
  TemporaryDirectory support;
  ManualMemoryPressure pressure;
  auto budget = SharedMemoryBudget::create(support.path(), pressure.source());
  pressure.post(MemoryPressureSource::Level::warning);
  RangeCache cache(RangeCache::kDefaultLimit, budget);
  // Registration calls the handler at once, inside the first insert: it must not deadlock.
  cache.insert(pattern(0, 10), key(0, 10), std::nullopt);
  EXPECT_EQ(cache.usage().entries, 0u);
}

TEST(RangeCacheBudgetTest, ARefusingBudgetEvictsOlderRangesThenGivesUp) {
  TemporaryDirectory support;
  ManualMemoryPressure pressure;
  // Another holder of the same folder takes 62 of the 64 slabs.
  auto other = SharedMemoryBudget::create(support.path(), pressure.source());
  // Both budgets are created for the same folder and draw on the same slabs, so this leaves two
  // for the cache.
  auto taken = other->reserve(62 * kMiB);
  ASSERT_TRUE(taken);
  RangeCache cache(RangeCache::kDefaultLimit,
                   SharedMemoryBudget::create(support.path(), pressure.source()));
  cache.insert(pattern(0, kMiB), key(0, kMiB), std::nullopt);
  cache.insert(pattern(kMiB, kMiB), key(kMiB, kMiB), std::nullopt);
  // The first two ranges hold the remaining slabs. The budget refuses a third, and the cache gives
  // up its oldest range to get one, although it is far below its own limit.
  cache.insert(pattern(2 * kMiB, kMiB), key(2 * kMiB, kMiB), std::nullopt);
  EXPECT_EQ(cache.usage().entries, 2u);
  EXPECT_FALSE(cache.value(key(0, kMiB)));
  EXPECT_TRUE(cache.value(key(kMiB, 2 * kMiB)));

  // With only the cache's own two slabs left, 3 MiB cannot be had even after emptying it.
  taken.reset();
  // Taking the same amount again leaves the cache no more than the two slabs it already uses.
  taken = other->reserve(62 * kMiB);
  ASSERT_TRUE(taken);
  // The attempt evicts both older ranges before it gives up, so an insert that fails can still
  // cost what was cached.
  cache.insert(pattern(0, 3 * kMiB), key(0, 3 * kMiB), std::nullopt);
  EXPECT_EQ(cache.usage().entries, 0u);
}

}  // namespace
}  // namespace kessa
