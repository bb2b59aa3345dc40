// Progress reports from many threads at once: the main thread gets at most one update per turn
// of its loop, with the latest values, and a keep's count never goes back.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "VarnexKessa/model/ProgressRelay.h"
#include "tests/VarnexKessa/support/ManualExecutor.h"

namespace varnex {
namespace {

TEST(ProgressRelayTest, ManyReportersGiveOneUpdatePerTurnWithTheLatestValues) {
  kessa::testing::ManualClock clock;
  testing::ManualExecutor executor(clock);
  std::vector<kessa::FileExportProgress> applied;
  const auto relay = ProgressRelay::make(
      executor, true, [&](const kessa::FileExportProgress& p) { applied.push_back(p); });
  const kessa::FileExportObserver observer = relay->observer();
  std::vector<std::thread> reporters;
  for (int thread = 0; thread < 8; ++thread) {
    reporters.emplace_back([&observer, thread] {
      for (std::int64_t done = 0; done <= 1000; ++done) observer({done * 8 + thread, 8008});
    });
  }
  for (std::thread& reporter : reporters) reporter.join();
  // However many reports came, the turn that follows applies one update.
  EXPECT_EQ(executor.runUntilIdle(), 1u);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].completed, 8007);  // the largest reported
  EXPECT_EQ(applied[0].total, 8008);

  observer({5, 8008});  // lower: a keep keeps what it showed
  executor.runUntilIdle();
  EXPECT_EQ(applied.back().completed, 8007);

  const auto refresh = ProgressRelay::make(
      executor, false, [&](const kessa::FileExportProgress& p) { applied.push_back(p); });
  refresh->observer()({100, 200});
  refresh->observer()({50, 200});
  executor.runUntilIdle();
  EXPECT_EQ(applied.back().completed, 50);  // a refresh takes each report as it comes
}

}  // namespace
}  // namespace varnex
