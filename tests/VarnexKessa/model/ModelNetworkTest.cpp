/*
 * Drives one ModelNetwork through a table of steps and checks which of its two followed values,
 * the traffic and the cache, speaks after each. Both subscriptions write into one shared list that
 * is emptied before every step, so a row names just the notices its own change caused. The steps
 * run in order on the same network and build on each other, and the values left at the end are
 * compared as a whole.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VarnexKessa/model/ModelNetwork.h"

namespace varnex {
namespace {

// A view follows the traffic and the cache as one value each: it hears each sample and each
// change of one of the cache's four values, and nothing of the network's other values or of a
// value set again unchanged.
TEST(ModelNetworkTest, TheCacheChangesWithItsValuesAndTheTrafficWithEachSample) {
  ModelNetwork network;
  const ModelNetwork::Traffic sampled{
      .receivedBytes = 1500, .sentBytes = 20, .downloadRate = 750, .uploadRate = 10};
  EXPECT_EQ(network.traffic.get(), ModelNetwork::Traffic{});
  EXPECT_EQ(network.cache.get(), ModelNetwork::Cache{});
  std::vector<std::string> heard;
  Subscription traffic =
      network.traffic.subscribe([&](const ModelNetwork::Traffic&) { heard.push_back("traffic"); });
  Subscription cache =
      network.cache.subscribe([&](const ModelNetwork::Cache&) { heard.push_back("cache"); });

  // `heard` holds the names expected from this step alone, in order; an empty list means that
  // neither follower may be called.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> heard;
  };
  // The order matters: a row that sets a value again proves something only because an earlier row
  // set the same one. Busy goes true and later false, so both rows count as changes. Default-made
  // settings are heard too, so they must differ from what the cache held before them.
  const Step steps[] = {
      {"a sample", [&] { network.traffic.set(sampled); }, {"traffic"}},
      {"the same sample again", [&] { network.traffic.set(sampled); }, {}},
      {"the policy: neither", [&] { network.policy.set(kessa::NetworkPolicy::lowImpact); }, {}},
      {"recent uploads: neither",
       [&] { network.fileSyncItems.set({kessa::FileSyncActivity::Item{}}); },
       {}},
      {"busy", [&] { network.cacheBusy.set(true); }, {"cache"}},
      {"settings", [&] { network.cacheSettings.set(kessa::ContentCacheSettings{}); }, {"cache"}},
      {"usage", [&] { network.cacheUsage.set(kessa::ContentCacheUsage{.bytes = 5}); }, {"cache"}},
      {"notice", [&] { network.cacheNotice.set("Cache settings saved."); }, {"cache"}},
      {"done", [&] { network.cacheBusy.set(false); }, {"cache"}},
      {"the same notice again", [&] { network.cacheNotice.set("Cache settings saved."); }, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    heard.clear();
    step.change();
    EXPECT_EQ(heard, step.heard);
  }
  EXPECT_EQ(network.traffic.get(), sampled);
  EXPECT_EQ(network.cache.get(), (ModelNetwork::Cache{.settings = kessa::ContentCacheSettings{},
                                                      .usage = kessa::ContentCacheUsage{.bytes = 5},
                                                      .busy = false,
                                                      .notice = "Cache settings saved."}));
}

}  // namespace
}  // namespace varnex
