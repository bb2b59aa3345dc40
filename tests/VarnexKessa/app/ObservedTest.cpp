/*
 * Checks a value that calls its subscribers when set() changes it, until the Subscription each of
 * them holds is reset. While a RunLoopExecutor exists, these calls belong on the thread that made
 * it, which a build with assertions enforces; with none, any thread may make them. The last test
 * relies on that, so no executor may be left alive by an earlier one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/app/RunLoopExecutor.h"

namespace varnex {
namespace {

TEST(ObservedTest, ObserversHearEachChangeUntilTheirSubscriptionEnds) {
  Observed<std::optional<std::string>> path;
  std::vector<std::string> heard;
  Subscription first =
      path.subscribe([&](const auto& value) { heard.push_back(value.value_or("-")); });
  // Declared before it is assigned, so that the observer can name its own subscription and end it
  // from inside the call.
  std::optional<Subscription> second;
  second = path.subscribe([&](const auto&) {
    heard.push_back("second");
    second.reset();  // an observer may end its own subscription while it is called
  });
  path.set("/a");
  path.set("/a");  // no change: nobody hears it
  path.set(std::nullopt);
  first.reset();
  path.set("/b");
  EXPECT_EQ(heard, (std::vector<std::string>{"/a", "second", "-"}));
  EXPECT_EQ(path.get(), "/b");
}

TEST(ObservedTest, ASubscriptionMayOutliveItsValue) {
  Subscription kept;
  {
    Observed<int> count;
    kept = count.subscribe([](int) {});
  }
  kept.reset();  // nothing left to leave: no crash
}

TEST(ObservedTest, TheExecutorRunsOnlyOnTheThreadThatMadeIt) {
  RunLoopExecutor executor;
  EXPECT_TRUE(executor.runsHere());
  bool elsewhere = true;
  std::thread([&] { elsewhere = executor.runsHere(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST(ObservedTest, UsesOffTheMainThreadEndTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked only in a build with assertions";
#endif
  // This style starts the test program anew for each death check instead of going on in a bare
  // fork, which matters because the checked statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(Observed<int>&, Subscription&)> use;
  };
  const Case cases[] = {
      {"Observed::set", [](Observed<int>& value, Subscription&) { value.set(1); }},
      {"Observed::subscribe",
       [](Observed<int>& value, Subscription&) { (void)value.subscribe([](int) {}); }},
      {"Subscription::reset", [](Observed<int>&, Subscription& kept) { kept.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes this thread the main one for the case; without an executor the calls from the other
    // thread would pass.
    RunLoopExecutor executor;
    Observed<int> value;
    Subscription kept = value.subscribe([](int) {});
    // On the main thread every use passes.
    value.set(2);
    EXPECT_EQ(value.get(), 2);
    // The message is matched against the case's name, so `what` has to be spelled exactly as the
    // check prints it.
    EXPECT_DEATH(std::thread([&] { c.use(value, kept); }).join(),
                 std::string(c.what) + ": called off the main thread");
  }
}

TEST(ObservedTest, WithoutAMainExecutorAnyThreadMayUseAValue) {
  Observed<int> value;
  int heard = 0;
  Subscription kept = value.subscribe([&](int now) { heard = now; });
  std::thread([&] { value.set(3); }).join();
  EXPECT_EQ(heard, 3);
}

}  // namespace
}  // namespace varnex
