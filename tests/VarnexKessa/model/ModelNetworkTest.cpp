#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VarnexKessa/model/ModelNetwork.h"

namespace varnex {
namespace {

// A view follows the traffic and the cache as one fact each: it hears a change of any of their
// values, and nothing of the network's other values or of a value set again unchanged.
TEST(ModelNetworkTest, TheTrafficAndTheCacheChangeWithEachOfTheirValuesOnly) {
  ModelNetwork network;
  EXPECT_EQ(network.traffic.get(), ModelNetwork::Traffic{});
  EXPECT_EQ(network.cache.get(), ModelNetwork::Cache{});
  std::vector<std::string> heard;
  Subscription traffic =
      network.traffic.subscribe([&](const ModelNetwork::Traffic&) { heard.push_back("traffic"); });
  Subscription cache =
      network.cache.subscribe([&](const ModelNetwork::Cache&) { heard.push_back("cache"); });

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> heard;
  };
  const Step steps[] = {
      {"received", [&] { network.receivedBytes.set(1500); }, {"traffic"}},
      {"sent", [&] { network.sentBytes.set(20); }, {"traffic"}},
      {"download rate", [&] { network.downloadRate.set(750); }, {"traffic"}},
      {"upload rate", [&] { network.uploadRate.set(10); }, {"traffic"}},
      {"the same total again", [&] { network.receivedBytes.set(1500); }, {}},
      {"the policy: neither", [&] { network.policy.set(kessa::NetworkPolicy::lowImpact); }, {}},
      {"recent uploads: neither",
       [&] { network.fileSyncItems.set({kessa::FileSyncActivity::Item{}}); },
       {}},
      {"busy", [&] { network.cacheBusy.set(true); }, {"cache"}},
      {"settings", [&] { network.cacheSettings.set(kessa::ContentCacheSettings{}); }, {"cache"}},
      {"usage", [&] { network.cacheUsage.set(kessa::ContentCacheUsage{.bytes = 5}); }, {"cache"}},
      {"notice", [&] { network.cacheNotice.set("Cache settings saved."); }, {"cache"}},
      {"done", [&] { network.cacheBusy.set(false); }, {"cache"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    heard.clear();
    step.change();
    EXPECT_EQ(heard, step.heard);
  }
  EXPECT_EQ(network.traffic.get(),
            (ModelNetwork::Traffic{
                .receivedBytes = 1500, .sentBytes = 20, .downloadRate = 750, .uploadRate = 10}));
  EXPECT_EQ(network.cache.get(), (ModelNetwork::Cache{.settings = kessa::ContentCacheSettings{},
                                                      .usage = kessa::ContentCacheUsage{.bytes = 5},
                                                      .busy = false,
                                                      .notice = "Cache settings saved."}));
}

}  // namespace
}  // namespace varnex
