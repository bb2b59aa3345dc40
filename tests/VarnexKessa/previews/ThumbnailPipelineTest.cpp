// The pipeline with gated renders and a manual clock: the two slots and their waiters, the
// 30-second marks, purges by memory pressure and by clear(), the memory and disk tiers with a
// real preview cache and its memory budget, and the memory hit that needs no slot.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "KessaCore/caches/ContentCacheMaintenance.h"
#include "VarnexKessa/app/RunLoopExecutor.h"
#include "VarnexKessa/previews/ThumbnailPipeline.h"
#include "tests/VarnexKessa/previews/GatedDecoder.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ManualMemoryPressure.h"
#include "tests/support/PosedVolumes.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

using kessa::Bytes;
using kessa::testing::eventually;
using kessa::testing::ManualClock;
using testing::GatedDecoder;

// One request running on its own thread, as a browser cell's would.
class Pending {
 public:
  // The thread starts in the constructor and uses the pipeline by reference, so the pipeline must
  // outlive this object.
  Pending(ThumbnailPipeline& pipeline, ThumbnailRequest request)
      : thread_([this, &pipeline, request = std::move(request)] {
          result_ = pipeline.image(request, stop_.get_token());
          // Set after the result is stored: whoever sees done_ as true may read result_ without a
          // lock.
          done_ = true;
        }) {}
  ~Pending() {
    // The stop comes before the join, so that a request still waiting for a slot gives up and the
    // join can return.
    stop_.request_stop();
    thread_.join();
  }
  void cancel() { stop_.request_stop(); }
  bool done() const { return done_; }
  // The result, once done.
  std::optional<QImage> result() {
    EXPECT_TRUE(eventually([&] { return done_.load(); }));
    return result_;
  }

 private:
  std::stop_source stop_;
  std::optional<QImage> result_;
  std::atomic<bool> done_ = false;
  // Declared last because members are built in this order: the thread uses the three above from
  // its first moment.
  std::thread thread_;
};

class PipelineFixture : public ::testing::Test {
 protected:
  // Each request counts its load in loads_, which lets a test tell an answer from a cache or a
  // mark from one that read the content. The function holds a pointer to the fixture and its own
  // copy of the bytes.
  ThumbnailRequest request(const std::string& key, Bytes content = kessa::bytesOf("picture"),
                           const kessa::PreviewCache* disk = nullptr) {
    ThumbnailRequest request;
    request.key = key;
    // Upper case on purpose of the check: the disk keys looked up below hold "png".
    request.fileExtension = "PNG";
    request.disk = disk;
    request.load = [this, content](std::stop_token) -> std::optional<Bytes> {
      ++loads_;
      return content;
    };
    return request;
  }
  ThumbnailRequest failing(const std::string& key) { return request(key, kessa::bytesOf("fail")); }

  // Made on first use and then shared, so a lease a test takes and the leases for kept previews
  // draw on one limit.
  std::shared_ptr<kessa::SharedMemoryBudget> budget() {
    if (!budget_) budget_ = kessa::SharedMemoryBudget::create(support(), pressure_.source());
    return budget_;
  }
  // Built on first call, over the same support folder and budget. A test that never calls it has
  // no disk cache.
  const kessa::PreviewCache& disk() {
    if (!disk_)
      disk_ = std::make_unique<kessa::PreviewCache>(support(), budget(), volumes_, clock_);
    return *disk_;
  }
  std::filesystem::path support() const { return folder_ / "Support"; }

  kessa::testing::TemporaryDirectory folder_;
  kessa::testing::PosedVolumes volumes_;
  kessa::testing::ManualMemoryPressure pressure_;
  ManualClock clock_;
  std::shared_ptr<kessa::SharedMemoryBudget> budget_;
  // Destroyed before the budget, clock, volumes and folder it was built from, since members go in
  // reverse order. The pipelines of the derived fixtures go earlier still.
  std::unique_ptr<kessa::PreviewCache> disk_;
  std::atomic<int> loads_ = 0;
};

// Renders that end at once.
class ThumbnailPipelineTest : public PipelineFixture {
 protected:
  // The order of these three matters: the render is built from the decoder and the pipeline from
  // the render.
  GatedDecoder decoder_;
  PreviewRender render_{decoder_, clock_};
  ThumbnailPipeline pipeline_{render_, clock_};
};

// Renders stop at the decoder's gate until open(n) lets n of them through, which also works ahead
// of time: a pass given before a render arrives is kept for it. A request that has to render
// therefore runs as a Pending, or the test thread would block.
class GatedPipelineTest : public PipelineFixture {
 protected:
  // Two requests rendering at the gate.
  void fillBothSlots(std::vector<std::unique_ptr<Pending>>& pending) {
    pending.push_back(std::make_unique<Pending>(pipeline_, request("one")));
    pending.push_back(std::make_unique<Pending>(pipeline_, request("two")));
    // Without this wait a third request could take a slot first. A failed assertion here leaves
    // only this helper, not the test that called it.
    ASSERT_TRUE(eventually([&] { return decoder_.waiting() == 2; }));
  }

  GatedDecoder decoder_{true};
  PreviewRender render_{decoder_, clock_};
  ThumbnailPipeline pipeline_{render_, clock_};
};

TEST_F(GatedPipelineTest, AThirdRequestWaitsAndTakesOverTheFirstSlotWithoutItBeingFreed) {
  std::vector<std::unique_ptr<Pending>> pending;
  fillBothSlots(pending);
  pending.push_back(std::make_unique<Pending>(pipeline_, request("three")));
  pending.push_back(std::make_unique<Pending>(pipeline_, request("four")));
  ASSERT_TRUE(eventually([&] { return pipeline_.waitingForTesting() == 2; }));
  // Both waiters are queued and neither has reached the decoder: only the two slot holders have
  // started.
  EXPECT_EQ(decoder_.started(), 2);

  // Sample the count of slots in use from the first render's end to the third one's start.
  std::atomic<bool> sampling = true;
  std::atomic<int> lowest = RenderSlots::kSlots;
  // Keeps the lowest count seen. A handover that first freed the slot and then took it again would
  // show here as 1.
  std::thread sampler([&] {
    while (sampling) lowest = std::min(lowest.load(), pipeline_.activeForTesting());
  });
  decoder_.open();
  // A third start means that one render has ended and a waiter has its slot, so the stretch to
  // sample is over.
  ASSERT_TRUE(eventually([&] { return decoder_.started() == 3; }));
  sampling = false;
  sampler.join();
  EXPECT_EQ(lowest, RenderSlots::kSlots);
  EXPECT_EQ(pipeline_.waitingForTesting(), 1u);

  // One of the four renders was let through above; these three passes are for the rest.
  decoder_.open(3);
  for (auto& request : pending) EXPECT_TRUE(request->result());
  // A slot is given back before image() returns, so once all results are in the count is zero.
  EXPECT_EQ(pipeline_.activeForTesting(), 0);
}

TEST_F(GatedPipelineTest, ACancelledWaiterGivesNoneAndLeavesTheOthersAsTheyWere) {
  std::vector<std::unique_ptr<Pending>> pending;
  fillBothSlots(pending);
  auto third = std::make_unique<Pending>(pipeline_, request("three"));
  // Waiting after each start fixes the queue order: three stands before four, so the cancelled one
  // is at the front.
  ASSERT_TRUE(eventually([&] { return pipeline_.waitingForTesting() == 1; }));
  auto fourth = std::make_unique<Pending>(pipeline_, request("four"));
  ASSERT_TRUE(eventually([&] { return pipeline_.waitingForTesting() == 2; }));

  third->cancel();
  EXPECT_FALSE(third->result());
  EXPECT_EQ(pipeline_.waitingForTesting(), 1u);
  EXPECT_EQ(pipeline_.activeForTesting(), 2);
  EXPECT_EQ(decoder_.started(), 2);
  // Cancelled before it rendered: no mark, so the key renders when asked again.
  EXPECT_EQ(pipeline_.marksForTesting(), 0u);

  // Passes for one, two and four. The started count of 3 below shows that the cancelled request
  // did not render later.
  decoder_.open(3);
  EXPECT_TRUE(fourth->result());
  EXPECT_EQ(decoder_.started(), 3);
}

TEST_F(GatedPipelineTest, AMemoryHitIsAnsweredWhileBothSlotsRender) {
  decoder_.open();
  // Uses up the single pass just given, so the gate is shut again for the two requests that
  // follow.
  ASSERT_TRUE(pipeline_.image(request("kept")));
  std::vector<std::unique_ptr<Pending>> pending;
  fillBothSlots(pending);
  const int loadsBefore = loads_;
  // Called on the test thread while both slots are held at the shut gate: a hit that needed a slot
  // would never return.
  const std::optional<QImage> hit = pipeline_.image(request("kept"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->size(), QSize(10, 10));
  EXPECT_EQ(loads_, loadsBefore);
  // Lets the two renders end, so that the threads can be joined when pending is destroyed.
  decoder_.open(2);
}

TEST_F(GatedPipelineTest, PressureDuringAWaitGivesNoneAndARenderInFlightIsReturnedButNotKept) {
  const kessa::PreviewCache& cache = disk();
  std::vector<std::unique_ptr<Pending>> pending;
  pending.push_back(
      std::make_unique<Pending>(pipeline_, request("one", kessa::bytesOf("a"), &cache)));
  pending.push_back(
      std::make_unique<Pending>(pipeline_, request("two", kessa::bytesOf("b"), &cache)));
  ASSERT_TRUE(eventually([&] { return decoder_.waiting() == 2; }));
  auto waiter = std::make_unique<Pending>(pipeline_, request("three", kessa::bytesOf("c"), &cache));
  ASSERT_TRUE(eventually([&] { return pipeline_.waitingForTesting() == 1; }));

  // The purge happens at the warning and is not undone by the return to normal: the renders in
  // flight began before it, so their images are not kept.
  pressure_.post(kessa::MemoryPressureSource::Level::warning);
  pressure_.post(kessa::MemoryPressureSource::Level::normal);
  // Three passes for two renders: the waiter could have rendered too. That only two started shows
  // that the pressure ended its wait.
  decoder_.open(3);
  EXPECT_TRUE(pending[0]->result());
  EXPECT_TRUE(pending[1]->result());
  EXPECT_FALSE(waiter->result());
  EXPECT_EQ(decoder_.started(), 2);
  EXPECT_EQ(pipeline_.memoryCountForTesting(), 0u);
  // Neither the waiter that got none nor the two renders leave a mark, so all three keys can be
  // asked for again at once.
  EXPECT_EQ(pipeline_.marksForTesting(), 0u);
  // Not kept on disk either: the next request for the key renders again.
  decoder_.open();
  EXPECT_TRUE(pipeline_.image(request("one", kessa::bytesOf("a"), &cache)));
  // A preview found on disk would have left this at 2.
  EXPECT_EQ(decoder_.started(), 3);
}

TEST_F(ThumbnailPipelineTest, AFailedKeyIsAnsweredWithNoneForThirtySecondsWithoutLoading) {
  EXPECT_FALSE(pipeline_.image(failing("broken")));
  EXPECT_EQ(loads_, 1);
  // The same key is asked for just inside the 30 seconds, and the load count stays at 1. The 0.1
  // added next brings the age to 30, where the mark no longer holds.
  clock_.advance(29.9);
  EXPECT_FALSE(pipeline_.image(failing("broken")));
  EXPECT_EQ(loads_, 1);
  clock_.advance(0.1);
  // Tried again; a success clears the mark.
  EXPECT_TRUE(pipeline_.image(request("broken")));
  EXPECT_EQ(loads_, 2);
  EXPECT_EQ(pipeline_.marksForTesting(), 0u);
}

TEST_F(ThumbnailPipelineTest, The129thMarkEvictsTheOneThatExpiresFirst) {
  for (int i = 0; i < 129; ++i) {
    EXPECT_FALSE(pipeline_.image(failing("key " + std::to_string(i))));
    // The step gives each mark its own expiry time, so which one goes first is certain. All 129
    // steps take 1.29 seconds, too little for a mark to expire.
    clock_.advance(0.01);
  }
  EXPECT_EQ(pipeline_.marksForTesting(), 128u);
  EXPECT_EQ(loads_, 129);
  // The first mark went; the second still holds.
  EXPECT_FALSE(pipeline_.image(failing("key 1")));
  EXPECT_EQ(loads_, 129);
  EXPECT_FALSE(pipeline_.image(failing("key 0")));
  EXPECT_EQ(loads_, 130);
  // Expired marks are dropped before counting.
  clock_.advance(31);
  EXPECT_FALSE(pipeline_.image(failing("late")));
  // Both the old marks and the cap are out of the way: only the mark of "late" is left.
  EXPECT_EQ(pipeline_.marksForTesting(), 1u);
}

TEST_F(ThumbnailPipelineTest, WithoutADiskCacheTheImageIsKeptInMemoryOnly) {
  ASSERT_TRUE(pipeline_.image(request("plain")));
  ASSERT_TRUE(pipeline_.image(request("plain")));
  EXPECT_EQ(loads_, 1);
  EXPECT_EQ(pipeline_.memoryCountForTesting(), 1u);
  // Nothing was written to a disk cache of the support folder, nor leased from its budget.
  EXPECT_FALSE(disk().lookup("preview-v1:440:png:plain").data);
  // The whole limit can be reserved only if no lease is held, so the image in memory was kept
  // without one.
  EXPECT_TRUE(budget()->reserve(kessa::SharedMemoryBudget::kLimit));
}

TEST_F(ThumbnailPipelineTest, ThePreviewIsStoredOnDiskAndANewDiskGenerationMissesMemory) {
  ASSERT_TRUE(pipeline_.image(request("photo", kessa::bytesOf("x"), &disk())));
  const kessa::PreviewCache::Lookup stored = disk().lookup("preview-v1:440:png:photo");
  ASSERT_TRUE(stored.data);
  EXPECT_EQ(PreviewRender::decodePreview(*stored.data)->size(), QSize(10, 10));

  // Another pipeline (a new process) finds it on disk without loading.
  ThumbnailPipeline fresh(render_, clock_);
  // This pipeline starts with an empty memory cache, so the unchanged load count can only come
  // from the disk.
  ASSERT_TRUE(fresh.image(request("photo", kessa::bytesOf("x"), &disk())));
  EXPECT_EQ(loads_, 1);

  // The cache is cleared: its new generation retires the memory entry.
  kessa::ContentCacheMaintenance::managed(support(), volumes_).clear();
  ASSERT_TRUE(pipeline_.image(request("photo", kessa::bytesOf("x"), &disk())));
  // The first pipeline still held the image in memory, but under the old generation, so it had to
  // load again.
  EXPECT_EQ(loads_, 2);
}

TEST_F(ThumbnailPipelineTest, ARefusedLeaseEmptiesTheCacheAndAsksOnceMore) {
  // A 10 × 10 preview costs 400 bytes; leave room for one only.
  auto held = budget()->reserve(kessa::SharedMemoryBudget::kLimit - 700);
  // 700 bytes are free. The first preview leaves 300, too few for the second's 400; emptying the
  // memory cache brings back 700, and the second attempt succeeds. The lease must stay alive for
  // these sums to hold.
  ASSERT_TRUE(held);
  ASSERT_TRUE(pipeline_.image(request("first", kessa::bytesOf("x"), &disk())));
  EXPECT_EQ(pipeline_.memoryCountForTesting(), 1u);
  ASSERT_TRUE(pipeline_.image(request("second", kessa::bytesOf("x"), &disk())));
  EXPECT_EQ(pipeline_.memoryCountForTesting(), 1u);
  // The second took the first one's place: the first must be read again (from disk).
  ASSERT_TRUE(pipeline_.image(request("second", kessa::bytesOf("x"), &disk())));
  // Still two loads, one for each key: the repeated request was a hit in memory.
  EXPECT_EQ(loads_, 2);

  // With no room at all the image is still given, and not kept.
  pipeline_.clear();
  // Clearing returned the 400 bytes of the kept preview, so 700 are free again; this lease and the
  // one of 300 take them all.
  auto rest = budget()->reserve(400);
  ASSERT_TRUE(rest);
  auto last = budget()->reserve(300);
  ASSERT_TRUE(last);
  EXPECT_TRUE(pipeline_.image(request("third", kessa::bytesOf("x"), &disk())));
  EXPECT_EQ(pipeline_.memoryCountForTesting(), 0u);
}

TEST_F(ThumbnailPipelineTest, ClearEmptiesTheMemoryCacheAndTheMarks) {
  ASSERT_TRUE(pipeline_.image(request("kept")));
  EXPECT_FALSE(pipeline_.image(failing("broken")));
  pipeline_.clear();
  EXPECT_EQ(pipeline_.memoryCountForTesting(), 0u);
  EXPECT_EQ(pipeline_.marksForTesting(), 0u);
  // The same key with good content renders at once, well inside the 30 seconds, because its mark
  // is gone.
  EXPECT_TRUE(pipeline_.image(request("broken")));
  EXPECT_TRUE(pipeline_.image(request("kept")));
  // Two loads before the clear and two after it: neither the kept image nor the mark answered for
  // its key.
  EXPECT_EQ(loads_, 4);
}

TEST_F(ThumbnailPipelineTest, ContentOverEightMebibytesGoesToTheRangesAndNoBytesToNone) {
  // The range reports 9,000,000 bytes whatever the load gives, so only the size of the loaded
  // bytes decides which way is taken.
  const auto withRange = [&](std::string key, std::size_t loaded) {
    ThumbnailRequest r = request(std::move(key), Bytes(loaded, 'p'));
    r.range = [](std::stop_token) -> std::optional<RangedContent> {
      return RangedContent{9'000'000,
                           [](std::int64_t offset, std::int64_t length, std::stop_token) {
                             return kessa::testing::pattern(offset, length);
                           }};
    };
    return r;
  };
  // 8,388,608 bytes are still decoded whole. One byte more goes to the ranges, which the decoder's
  // 20 × 20 image shows.
  EXPECT_EQ(pipeline_.image(withRange("exact", 8'388'608))->size(), QSize(10, 10));
  EXPECT_EQ(decoder_.ranged(), 0);
  EXPECT_EQ(pipeline_.image(withRange("over", 8'388'609))->size(), QSize(20, 20));
  EXPECT_EQ(decoder_.ranged(), 1);

  // Neither bytes nor a range: none, and a mark.
  ThumbnailRequest nothing = request("nothing");
  nothing.load = [](std::stop_token) { return std::optional<Bytes>(); };
  EXPECT_FALSE(pipeline_.image(nothing));
  EXPECT_EQ(pipeline_.marksForTesting(), 1u);
}

TEST_F(ThumbnailPipelineTest, ACancelledRequestGivesNoneWithoutWaitingOrMarking) {
  std::stop_source stop;
  stop.request_stop();
  // Content that would fail is used so that a load or render despite the stop would show as a
  // count or a mark.
  EXPECT_FALSE(pipeline_.image(failing("broken"), stop.get_token()));
  EXPECT_EQ(loads_, 0);
  EXPECT_EQ(pipeline_.marksForTesting(), 0u);
}

TEST_F(ThumbnailPipelineTest, TheExecutorFormPostsItsCompletionOnce) {
  RunLoopExecutor executor(clock_);
  std::vector<std::optional<QImage>> results;
  pipeline_.image(request("posted"), executor,
                  [&](std::optional<QImage> image) { results.push_back(std::move(image)); });
  // The completion runs while the test drives the executor, so results needs no lock. Draining it
  // afterwards would bring out a second completion.
  ASSERT_TRUE(executor.runUntil([&] { return !results.empty(); }, 30));
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(executor.runUntilIdle(), 0u);
  EXPECT_EQ(results.size(), 1u);
}

}  // namespace
}  // namespace varnex
