// The kernel's path monitor on this machine: it reports the state the route tables give at once,
// and ends cleanly, also from inside its own handler.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/NetlinkPathMonitor.h"
#include "tests/support/Eventually.h"

namespace kessa {
namespace {

using testing::eventually;

TEST(NetlinkPathMonitorTest, TheFirstReportIsWhatTheRouteTablesSay) {
  const auto expected = NetlinkPathMonitor::currentlySatisfied();
  if (!expected) GTEST_SKIP() << "this machine refuses netlink route dumps";
  std::mutex mutex;
  std::optional<bool> reported;
  NetlinkPathMonitor monitor;
  monitor.start([&](bool satisfied) {
    std::lock_guard lock(mutex);
    if (!reported) reported = satisfied;
  });
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(mutex);
        return reported.has_value();
      },
      10))
      << "no first report";
  std::lock_guard lock(mutex);
  EXPECT_EQ(*reported, *expected);
}

TEST(NetlinkPathMonitorTest, AMonitorDestroyedInsideItsHandlerLeavesItsThreadToEnd) {
  std::atomic<bool> destroyed = false;
  auto monitor =
      std::make_shared<std::unique_ptr<NetlinkPathMonitor>>(std::make_unique<NetlinkPathMonitor>());
  (*monitor)->start([monitor, &destroyed](bool) {
    monitor->reset();
    destroyed = true;
  });
  ASSERT_TRUE(eventually([&] { return destroyed.load(); }, 10)) << "no report arrived";
}

TEST(NetlinkPathMonitorTest, DestructionWakesAWatcherWaitingForTheKernel) {
  auto monitor = std::make_unique<NetlinkPathMonitor>();
  std::atomic<int> reports = 0;
  monitor->start([&](bool) { ++reports; });
  ASSERT_TRUE(eventually([&] { return reports.load() > 0; }, 10)) << "no report arrived";
  // The watcher now waits without a time-out for a change; a hang here is the failure.
  monitor.reset();
  EXPECT_EQ(reports.load(), 1);
}

}  // namespace
}  // namespace kessa
