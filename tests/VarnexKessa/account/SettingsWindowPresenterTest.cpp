// The settings window's frame: it opens on General without refreshing anything, refreshes the
// Advanced figures once each time Advanced is chosen (not again while it stays chosen), and a
// change of section cancels a refresh still running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VarnexKessa/account/SettingsWindowPresenter.h"
#include "tests/VarnexKessa/support/ManualExecutor.h"
#include "tests/support/ManualClock.h"

namespace varnex {
namespace {

class SettingsWindowPresenterTest : public ::testing::Test {
 protected:
  // The refresh as the model runs it: the cache usage, a wait, then the offline copies.
  MainTask refresh() {
    steps.push_back("cache usage");
    co_await sleepOrCancel(1);
    steps.push_back("offline copies");
  }

  // Runs what was started, then lets its waits pass.
  void settle() {
    executor.runUntilIdle();
    executor.advance(5);
  }

  kessa::testing::ManualClock clock;
  testing::ManualExecutor executor{clock};
  kessa::TaskGroup workers;
  std::vector<std::string> steps;
  SettingsWindowPresenter window{executor, workers, [this] { return refresh(); }};
};

TEST_F(SettingsWindowPresenterTest, OnlyChoosingAdvancedRefreshesItsFiguresOnce) {
  window.shown();
  settle();
  EXPECT_EQ(window.section(), "General");
  EXPECT_EQ(window.page(), SettingsWindowPresenter::Page::general);
  EXPECT_TRUE(steps.empty());

  window.select("Storage");
  settle();
  EXPECT_EQ(window.page(), SettingsWindowPresenter::Page::storage);
  EXPECT_TRUE(steps.empty());

  window.select("Advanced");
  settle();
  window.select("Advanced");
  settle();
  EXPECT_EQ(window.page(), SettingsWindowPresenter::Page::advanced);
  EXPECT_EQ(steps, (std::vector<std::string>{"cache usage", "offline copies"}));

  // Leaving and coming back refreshes again.
  window.select("General");
  window.select("Advanced");
  settle();
  EXPECT_EQ(steps.size(), 4u);
}

TEST_F(SettingsWindowPresenterTest, LeavingAdvancedCancelsItsRefresh) {
  window.select("Advanced");
  executor.runUntilIdle();  // started, waiting
  EXPECT_EQ(steps, std::vector<std::string>{"cache usage"});
  window.select("General");
  settle();
  EXPECT_EQ(steps, std::vector<std::string>{"cache usage"});
}

}  // namespace
}  // namespace varnex
