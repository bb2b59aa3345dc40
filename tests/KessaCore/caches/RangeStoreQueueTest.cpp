// The queue of stores run later: which stores run together, in what order, what a batch cut
// short leaves, that a full queue holds the next store back, and that its end runs what waits.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "KessaCore/caches/RangeStoreQueue.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"

namespace kessa {
namespace {

using testing::eventually;
using Store = RangeStoreQueue::Store;

Store storeOf(const std::string& drive, std::int64_t offset, std::int64_t length = 4096) {
  return Store{SharedBytes::owning(testing::pattern(offset, length)),
               RangeKey{drive, "v1", offset, length}, std::nullopt, ""};
}

// Runs every batch as a test tells it: records the offsets of each batch, holds the first batch
// until released, and does `take` stores of each batch at the most.
class Recorder {
 public:
  RangeStoreQueue::Runner runner() {
    return [this](const std::vector<Store>& batch, const std::function<bool()>&) {
      std::unique_lock lock(mutex_);
      std::vector<std::int64_t> offsets;
      for (const Store& store : batch) offsets.push_back(store.key.offset);
      batches_.push_back(offsets);
      held_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
      return std::min(take_, batch.size());
    };
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    held_.notify_all();
  }
  void takeAtMost(std::size_t take) {
    std::lock_guard lock(mutex_);
    take_ = take;
  }
  std::vector<std::vector<std::int64_t>> batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable held_;
  bool released_ = false;
  std::size_t take_ = SIZE_MAX;
  std::vector<std::vector<std::int64_t>> batches_;
};

TEST(RangeStoreQueueTest, StoresWaitingTogetherRunAsOneBatchPerDriveInTheirOrder) {
  Recorder recorder;
  {
    RangeStoreQueue queue(recorder.runner());
    queue.add(storeOf("a", 0));
    ASSERT_TRUE(eventually([&] { return recorder.batches().size() == 1; }));
    // While the first batch runs, stores of two drives wait.
    queue.add(storeOf("b", 100));
    queue.add(storeOf("a", 4096));
    queue.add(storeOf("a", 8192));
    recorder.release();
    queue.waitUntilDone();
  }
  EXPECT_EQ(recorder.batches(), (std::vector<std::vector<std::int64_t>>{{0}, {100}, {4096, 8192}}));
}

TEST(RangeStoreQueueTest, WhatABatchLeavesComesFirstInTheNext) {
  Recorder recorder;
  recorder.takeAtMost(1);
  {
    RangeStoreQueue queue(recorder.runner());
    queue.add(storeOf("a", 0));
    ASSERT_TRUE(eventually([&] { return recorder.batches().size() == 1; }));
    queue.add(storeOf("a", 4096));
    queue.add(storeOf("a", 8192));
    recorder.release();
  }
  // The queue's end ran every store, one at a time, as the runner took them.
  EXPECT_EQ(recorder.batches(),
            (std::vector<std::vector<std::int64_t>>{{0}, {4096, 8192}, {8192}}));
}

TEST(RangeStoreQueueTest, AFullQueueHoldsTheNextStoreBackUntilRoomIsMade) {
  Recorder recorder;
  RangeStoreQueue queue(recorder.runner());
  constexpr std::int64_t kHalf = RangeStoreQueue::kMaximumWaitingBytes / 2;
  queue.add(storeOf("a", 0, kHalf));
  queue.add(storeOf("a", kHalf, kHalf));
  // Full now, the first batch held: a store alone over the bound would be taken, this one waits.
  auto third = std::async(std::launch::async, [&] { queue.add(storeOf("a", 2 * kHalf, 1)); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  recorder.release();
  EXPECT_EQ(third.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  queue.waitUntilDone();
  std::size_t stores = 0;
  for (const auto& batch : recorder.batches()) stores += batch.size();
  EXPECT_EQ(stores, 3u);
}

TEST(RangeStoreQueueTest, WaitingForTheStoresWaitsForThoseOnTheirWay) {
  // As a fetch's readers are answered before its store is handed over: the store is marked as
  // coming first, and waiting for the stores then waits for it, however late it is handed over.
  Recorder recorder;
  recorder.release();
  RangeStoreQueue queue(recorder.runner());
  RangeStoreQueue::Coming coming(queue);
  std::jthread fetcher([&queue, marked = std::move(coming)] { queue.add(storeOf("a", 0)); });
  queue.waitUntilDone();
  EXPECT_EQ(recorder.batches(), (std::vector<std::vector<std::int64_t>>{{0}}));
}

TEST(RangeStoreQueueTest, TheLastStoresDoneAreRememberedByTheirRanges) {
  Recorder recorder;
  RangeStoreQueue queue(recorder.runner());
  queue.add(storeOf("a", 4096));
  ASSERT_TRUE(eventually([&] { return recorder.batches().size() == 1; }));
  EXPECT_FALSE(queue.storedLately(RangeKey{"a", "v1", 4096, 4096})) << "still running";
  recorder.release();
  queue.waitUntilDone();
  struct Case {
    RangeKey key;
    bool lately;
  };
  for (const Case& c : std::vector<Case>{{{"a", "v1", 0, 4097}, true},
                                         {{"a", "v1", 8191, 10}, true},
                                         {{"a", "v1", 0, 4096}, false},
                                         {{"a", "v1", 8192, 10}, false},
                                         {{"a", "v2", 4096, 4096}, false},
                                         {{"b", "v1", 4096, 4096}, false}}) {
    EXPECT_EQ(queue.storedLately(c.key), c.lately)
        << c.key.drive << " " << c.key.version << " " << c.key.offset << "+" << c.key.length;
  }
  // Only the last ones: older stores are forgotten.
  for (std::size_t index = 0; index < RangeStoreQueue::kRecentStores; ++index) {
    queue.add(storeOf("b", static_cast<std::int64_t>(index) * 4096));
  }
  queue.waitUntilDone();
  EXPECT_FALSE(queue.storedLately(RangeKey{"a", "v1", 4096, 4096}));
  EXPECT_TRUE(queue.storedLately(RangeKey{"b", "v1", 0, 4096}));
}

TEST(RangeStoreQueueTest, ABatchAsksWhetherReadsComeNext) {
  struct Case {
    bool read;   // a read of this process is at the locks
    bool fetch;  // a fetch of this process is in flight
    bool readsNext;
  };
  for (const Case test : {Case{false, true, false}, Case{true, true, true}}) {
    std::promise<bool> asked;
    std::atomic<bool> answered = false;
    std::optional<RangeStoreQueue::Fetch> fetching;
    std::optional<RangeStoreQueue::Read> reading;
    RangeStoreQueue queue([&](const std::vector<Store>& batch, const std::function<bool()>& next) {
      if (!answered.exchange(true)) asked.set_value(next());
      return batch.size();
    });
    if (test.fetch) fetching.emplace(queue);
    if (test.read) reading.emplace(queue);
    queue.add(storeOf("a", 0));
    auto answer = asked.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), test.readsNext) << test.read << test.fetch;
    reading.reset();
    fetching.reset();
    queue.waitUntilDone();
  }
}

}  // namespace
}  // namespace kessa
