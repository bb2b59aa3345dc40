/*
 * Checks values computed from observed ones: a Derived takes a function and the inputs whose
 * changes run it again, and it calls its subscribers only when the result differs. The tests
 * change the sources with set(), collect what subscribers hear in a vector and compare the whole
 * sequence, so a missing call and a superfluous one both fail. One fact can be the input of
 * another, and update() covers what the function reads outside its inputs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/app/Derived.h"
#include "VarnexKessa/app/Observed.h"

namespace varnex {
namespace {

// Two sources and a fact of both: what a follower hears for each change of a source.
TEST(DerivedTest, FollowersHearTheFactOnlyWhenItChanges) {
  Observed<std::map<std::string, std::string>> states;
  Observed<bool> available{false};
  // A state known for "a" wins over availability, which is read only when "a" has no entry. That
  // is why the step that sets available to false after "Mounting" changes nothing.
  Derived<std::string> status(
      [&] {
        const auto found = states.get().find("a");
        if (found != states.get().end()) return found->second;
        return std::string(available.get() ? "Not mounted" : "Setup required");
      },
      states, available);
  EXPECT_EQ(status.get(), "Setup required");
  std::vector<std::string> heard;
  Subscription following =
      status.subscribe([&](const std::string& text) { heard.push_back(text); });

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"available", [&] { available.set(true); }},
      {"another drive's state: same fact",
       [&] {
         states.set({{"b", "Mounted"}});
       }},
      {"the drive mounts",
       [&] {
         states.set({{"a", "Mounting"}, {"b", "Mounted"}});
       }},
      {"unavailable while a state is known: same fact", [&] { available.set(false); }},
      {"mounted",
       [&] {
         states.set({{"a", "Mounted"}});
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"Not mounted", "Mounting", "Mounted"}));
  EXPECT_EQ(status.get(), "Mounted");
}

TEST(DerivedTest, AFactOfAFactAndAnInputNoValueFollows) {
  Observed<std::vector<int>> sizes;
  int limit = 10;  // read by the fact, but no observed value: update() says it changed
  Derived<int> total(
      [&] {
        int sum = 0;
        for (int size : sizes.get()) sum += size;
        return sum;
      },
      sizes);
  Derived<bool> over([&] { return total.get() > limit; }, total);
  std::vector<bool> heard;
  Subscription following = over.subscribe([&](bool value) { heard.push_back(value); });
  sizes.set({4, 5});
  // The sum goes from 9 to 11 and passes the limit of 10, so true is heard. Raising the limit to
  // 20 makes 11 too small, and update() brings false. The next sum, 12, is still false and stays
  // silent.
  sizes.set({4, 7});
  limit = 20;
  over.update();
  sizes.set({4, 7, 1});
  following.reset();
  sizes.set({30});
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  EXPECT_TRUE(over.get());
}

TEST(DerivedTest, AFactMayGoBeforeItsSources) {
  Observed<int> count;
  std::optional<Derived<int>> twice;
  twice.emplace([&] { return 2 * count.get(); }, count);
  count.set(2);
  EXPECT_EQ(twice->get(), 4);
  twice.reset();
  count.set(3);  // the fact's subscription ended with it: nothing runs
}

}  // namespace
}  // namespace varnex
