// Per-process pacing under the low-impact policy, on a manual clock: a request's bytes delay the
// next one of its direction, the two directions are paced apart, balanced drops the backlog.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KessaCore/network/TransferBudget.h"
#include "platform/Cancelled.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"

namespace kessa {
namespace {

using testing::eventually;
using testing::ManualClock;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kKiB = 1024;

// Downloads run at 1 MiB a second, counted from one start to the next: the first leaves at t and
// books up to t + 1, the second leaves at t + 1 and books up to t + 2.
TEST(TransferBudgetTest, BackToBackDownloadsAreSpacedByTheirBytes) {
  ManualClock clock;
  TransferBudget budget(clock);
  const double t = clock.monotonicSeconds();
  budget.wait(kMiB, false, NetworkPolicy::lowImpact, {});
  EXPECT_DOUBLE_EQ(clock.monotonicSeconds(), t);
  budget.wait(kMiB, false, NetworkPolicy::lowImpact, {});
  EXPECT_DOUBLE_EQ(clock.monotonicSeconds(), t + 1);
  budget.wait(512 * kKiB, false, NetworkPolicy::lowImpact, {});
  EXPECT_DOUBLE_EQ(clock.monotonicSeconds(), t + 2);
  // The half mebibyte pushed the next start to t + 2.5.
  budget.wait(1, false, NetworkPolicy::lowImpact, {});
  EXPECT_DOUBLE_EQ(clock.monotonicSeconds(), t + 2.5);
}

TEST(TransferBudgetTest, UploadsAndDownloadsArePacedApart) {
  ManualClock clock;
  TransferBudget budget(clock);
  // 256 KiB books a full second of upload, a quarter of the download rate. The download in between
  // finds its own window free and does not sleep.
  budget.wait(256 * kKiB, true, NetworkPolicy::lowImpact, {});
  budget.wait(kMiB, false, NetworkPolicy::lowImpact, {});
  EXPECT_DOUBLE_EQ(clock.sleptSeconds(), 0);
  budget.wait(256 * kKiB, true, NetworkPolicy::lowImpact, {});
  EXPECT_DOUBLE_EQ(clock.sleptSeconds(), 1);
}

TEST(TransferBudgetTest, NothingToMoveOrBalancedNeverWaits) {
  ManualClock clock;
  TransferBudget budget(clock);
  budget.wait(kMiB, false, NetworkPolicy::lowImpact, {});
  for (std::int64_t bytes : {std::int64_t{0}, std::int64_t{-5}}) {
    budget.wait(bytes, false, NetworkPolicy::lowImpact, {});
    // With no bytes to move, even balanced leaves the backlog alone; clearing it takes a positive
    // size, as in BalancedDropsTheBacklog.
    budget.wait(bytes, false, NetworkPolicy::balanced, {});
  }
  EXPECT_DOUBLE_EQ(clock.sleptSeconds(), 0);
  // Nothing above moved the backlog: the next byte still waits a second.
  budget.wait(1, false, NetworkPolicy::lowImpact, {});
  EXPECT_DOUBLE_EQ(clock.sleptSeconds(), 1);
}

TEST(TransferBudgetTest, BalancedDropsTheBacklog) {
  ManualClock clock;
  TransferBudget budget(clock);
  // Books ten seconds. Had the balanced call kept them, the last call would sleep for 10 instead
  // of 0.
  budget.wait(10 * kMiB, false, NetworkPolicy::lowImpact, {});
  budget.wait(kMiB, false, NetworkPolicy::balanced, {});
  budget.wait(kMiB, false, NetworkPolicy::lowImpact, {});
  EXPECT_DOUBLE_EQ(clock.sleptSeconds(), 0);
}

TEST(TransferBudgetTest, AStoppedCallerIsRefusedBeforeReservingAnything) {
  ManualClock clock;
  TransferBudget budget(clock);
  std::stop_source stop;
  stop.request_stop();
  // No window is booked yet, so this call has no sleep to interrupt: the stop has to be noticed on
  // entry. Had it booked its mebibyte first, the next call would sleep for a second.
  EXPECT_THROW(budget.wait(kMiB, false, NetworkPolicy::lowImpact, stop.get_token()), Cancelled);
  budget.wait(kMiB, false, NetworkPolicy::lowImpact, {});
  EXPECT_DOUBLE_EQ(clock.sleptSeconds(), 0);
}

TEST(TransferBudgetTest, AWaitCancelledWhileSleepingKeepsItsWindow) {
  ManualClock clock{ManualClock::Sleeps::untilAdvanced};
  TransferBudget budget(clock);
  budget.wait(kMiB, false, NetworkPolicy::lowImpact, {});
  std::atomic<bool> cancelled = false;
  std::jthread paced([&](std::stop_token token) {
    try {
      budget.wait(kMiB, false, NetworkPolicy::lowImpact, token);
    } catch (const Cancelled&) {
      cancelled = true;
    }
  });
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  paced.request_stop();
  // Once the throw is seen, the single sleeper counted below can only be the new thread.
  ASSERT_TRUE(eventually([&] { return cancelled.load(); }));

  // The cancelled second still holds its window: the next byte waits two seconds, not one.
  std::atomic<bool> done = false;
  std::jthread next([&] {
    budget.wait(1, false, NetworkPolicy::lowImpact, {});
    done = true;
  });
  // Until the thread sleeps, done would be false merely because it had not started.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(1.5);
  // The first call booked t to t + 1 and the cancelled one t + 1 to t + 2. A released window would
  // have let this thread go by t + 1.5.
  EXPECT_FALSE(done);
  clock.advance(0.5);
  EXPECT_TRUE(eventually([&] { return done.load(); }));
}

}  // namespace
}  // namespace kessa
