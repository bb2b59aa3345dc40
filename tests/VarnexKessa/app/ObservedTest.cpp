#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/app/Observed.h"

namespace varnex {
namespace {

TEST(ObservedTest, ObserversHearEachChangeUntilTheirSubscriptionEnds) {
  Observed<std::optional<std::string>> path;
  std::vector<std::string> heard;
  Subscription first =
      path.subscribe([&](const auto& value) { heard.push_back(value.value_or("-")); });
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

}  // namespace
}  // namespace varnex
