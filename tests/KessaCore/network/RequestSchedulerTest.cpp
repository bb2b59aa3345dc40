// The per-process request scheduler: four slots, one upload, non-uploads served first, and
// cancellation that leaves the counters as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KessaCore/network/RequestScheduler.h"
#include "platform/Cancelled.h"
#include "tests/support/Eventually.h"

namespace kessa {
namespace {

using testing::eventually;

// A request on its own thread: acquires, then holds its slot until the test lets it go.
class Request {
 public:
  Request(RequestScheduler& scheduler, bool upload) : scheduler_(scheduler), upload_(upload) {
    thread_ = std::jthread([this](std::stop_token token) {
      try {
        scheduler_.acquire(upload_, token);
        admitted_ = true;
      } catch (const Cancelled&) {
        cancelled_ = true;
      }
    });
  }
  // A request still waiting when the test ends is cancelled by the jthread's destruction.

  bool admitted() const { return admitted_; }
  bool cancelled() const { return cancelled_; }
  void cancel() { thread_.request_stop(); }
  void finish() {
    thread_.join();
    scheduler_.release(upload_);
  }

 private:
  RequestScheduler& scheduler_;
  bool upload_;
  std::atomic<bool> admitted_ = false;
  std::atomic<bool> cancelled_ = false;
  std::jthread thread_;
};

bool countsAre(const RequestScheduler& scheduler, int active, int uploads, int waiting) {
  return eventually([&] {
    auto counts = scheduler.counts();
    return counts.active == active && counts.uploads == uploads && counts.waiting == waiting;
  });
}

TEST(RequestSchedulerTest, FourStartAndTheFifthWhenOneEnds) {
  RequestScheduler scheduler;
  std::vector<std::unique_ptr<Request>> requests;
  for (int i = 0; i < 5; ++i) requests.push_back(std::make_unique<Request>(scheduler, false));
  ASSERT_TRUE(countsAre(scheduler, 4, 0, 1));
  int admitted = 0;
  Request* waiting = nullptr;
  for (auto& request : requests) {
    if (request->admitted()) {
      ++admitted;
    } else {
      waiting = request.get();
    }
  }
  ASSERT_EQ(admitted, 4);
  for (auto& request : requests) {
    if (request.get() != waiting) {
      request->finish();
      break;
    }
  }
  EXPECT_TRUE(eventually([&] { return waiting->admitted(); }));
  EXPECT_TRUE(countsAre(scheduler, 4, 0, 0));
}

TEST(RequestSchedulerTest, OneUploadAtATimeEvenWithFreeSlots) {
  RequestScheduler scheduler;
  scheduler.acquire(false, {});
  scheduler.acquire(false, {});
  Request first(scheduler, true);
  ASSERT_TRUE(countsAre(scheduler, 3, 1, 0));
  Request second(scheduler, true);
  ASSERT_TRUE(countsAre(scheduler, 3, 1, 1));
  EXPECT_FALSE(second.admitted());
  first.finish();
  EXPECT_TRUE(eventually([&] { return second.admitted(); }));
  EXPECT_TRUE(countsAre(scheduler, 3, 1, 0));
}

TEST(RequestSchedulerTest, AnArrivingUploadFillsTheLastSlot) {
  RequestScheduler scheduler;
  for (int i = 0; i < 3; ++i) scheduler.acquire(false, {});
  scheduler.acquire(true, {});
  EXPECT_TRUE(countsAre(scheduler, 4, 1, 0));
}

TEST(RequestSchedulerTest, AWaitingNonUploadGoesBeforeAnOlderUpload) {
  RequestScheduler scheduler;
  for (int i = 0; i < 4; ++i) scheduler.acquire(false, {});
  Request upload(scheduler, true);
  ASSERT_TRUE(countsAre(scheduler, 4, 0, 1));
  Request read(scheduler, false);
  ASSERT_TRUE(countsAre(scheduler, 4, 0, 2));
  scheduler.release(false);
  EXPECT_TRUE(eventually([&] { return read.admitted(); }));
  EXPECT_FALSE(upload.admitted());
  scheduler.release(false);
  EXPECT_TRUE(eventually([&] { return upload.admitted(); }));
  EXPECT_TRUE(countsAre(scheduler, 4, 1, 0));
}

TEST(RequestSchedulerTest, ARequestThatFitsIsAdmittedAheadOfOlderWaiters) {
  RequestScheduler scheduler;
  scheduler.acquire(true, {});
  Request upload(scheduler, true);
  ASSERT_TRUE(countsAre(scheduler, 1, 1, 1));
  // Three slots are free: reads pass the waiting upload at once.
  for (int i = 0; i < 3; ++i) scheduler.acquire(false, {});
  EXPECT_TRUE(countsAre(scheduler, 4, 1, 1));
  EXPECT_FALSE(upload.admitted());
  upload.cancel();
}

// Reads that keep arriving before each release keep an upload waiting indefinitely: the rules
// put waiting non-uploads first and admit fitting requests at once.
TEST(RequestSchedulerTest, SteadyReadsKeepAnUploadWaiting) {
  RequestScheduler scheduler;
  for (int i = 0; i < 4; ++i) scheduler.acquire(false, {});
  Request upload(scheduler, true);
  ASSERT_TRUE(countsAre(scheduler, 4, 0, 1));
  for (int round = 0; round < 20; ++round) {
    Request read(scheduler, false);
    ASSERT_TRUE(countsAre(scheduler, 4, 0, 2));
    scheduler.release(false);
    ASSERT_TRUE(eventually([&] { return read.admitted(); }));
    EXPECT_FALSE(upload.admitted());
  }
  scheduler.release(false);
  EXPECT_TRUE(eventually([&] { return upload.admitted(); }));
}

TEST(RequestSchedulerTest, ACancelledWaiterLeavesTheCountersAsTheyWere) {
  RequestScheduler scheduler;
  for (int i = 0; i < 4; ++i) scheduler.acquire(false, {});
  Request waiting(scheduler, false);
  ASSERT_TRUE(countsAre(scheduler, 4, 0, 1));
  waiting.cancel();
  EXPECT_TRUE(eventually([&] { return waiting.cancelled(); }));
  EXPECT_FALSE(waiting.admitted());
  EXPECT_TRUE(countsAre(scheduler, 4, 0, 0));
  // The freed slot goes to nobody: the next release leaves three active.
  scheduler.release(false);
  EXPECT_TRUE(countsAre(scheduler, 3, 0, 0));
}

TEST(RequestSchedulerTest, AnAlreadyCancelledCallerIsRefusedEvenWithFreeSlots) {
  RequestScheduler scheduler;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(scheduler.acquire(false, stop.get_token()), Cancelled);
  EXPECT_TRUE(countsAre(scheduler, 0, 0, 0));
}

}  // namespace
}  // namespace kessa
