// The main executor on the Qt loop: jobs posted from any thread run on the main thread in order,
// delayed ones once due, and none after the executor is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>
#include <vector>

#include "VarnexKessa/shell/QtMainExecutor.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"
#include "tests/support/Eventually.h"

namespace varnex {
namespace {

// Runs the Qt loop until `done` holds, at most 30 s.
template <class Done>
bool loopUntil(Done done) {
  return kessa::testing::eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  });
}

TEST(QtMainExecutorTest, JobsFromAnyThreadRunOnTheMainThreadInOrder) {
  testing::offscreenApp();
  QtMainExecutor executor;
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      executor.post([&, i] {
        ran.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
  });
  poster.join();
  ASSERT_TRUE(loopUntil([&] { return ran.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(QtMainExecutorTest, ADelayedJobRunsAfterTheOnesPostedAtOnce) {
  testing::offscreenApp();
  QtMainExecutor executor;
  std::vector<int> ran;
  executor.postAfter(0.05, [&] { ran.push_back(2); });
  executor.post([&] { ran.push_back(1); });
  ASSERT_TRUE(loopUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(QtMainExecutorTest, JobsOfAnExecutorThatWentAreDropped) {
  testing::offscreenApp();
  bool ran = false;
  {
    QtMainExecutor executor;
    executor.post([&] { ran = true; });
    executor.postAfter(0, [&] { ran = true; });
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace varnex
