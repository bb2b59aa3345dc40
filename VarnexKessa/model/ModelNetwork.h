// The model's network and cache: the network policy the mounts follow, the traffic counted across
// the client and the mounted drives with its rates (one value, so a sample is one change), the
// recent uploads of the mounted drives, and the content cache's settings, usage and the state of
// its one operation, with the cache as views show it as a derived value. Owned by KessaModel,
// whose operations (applyNetworkPolicy, sampleNetwork, the cache's operations) change it; main
// thread only, as every part of the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/caches/ContentCacheSettings.h"
#include "KessaCore/caches/ContentCacheUsage.h"
#include "KessaCore/journal/FileSyncActivity.h"
#include "KessaCore/network/NetworkPolicy.h"
#include "VarnexKessa/app/Derived.h"
#include "VarnexKessa/app/Observed.h"

namespace varnex {

class ModelNetwork {
 public:
  // The traffic, taken whole at each sample: the totals the client and the mounted drives
  // counted, and bytes a second over the last sample.
  struct Traffic {
    std::int64_t receivedBytes = 0;
    std::int64_t sentBytes = 0;
    std::int64_t downloadRate = 0;
    std::int64_t uploadRate = 0;
    bool operator==(const Traffic&) const = default;
  };
  // The content cache as the views show it: none of settings or usage before the first read (or
  // after a failed one), busy while an operation runs, and what the last one said.
  struct Cache {
    std::optional<kessa::ContentCacheSettings> settings;
    std::optional<kessa::ContentCacheUsage> usage;
    bool busy = false;
    std::optional<std::string> notice;
    bool operator==(const Cache&) const = default;
  };

  ModelNetwork();
  ModelNetwork(const ModelNetwork&) = delete;
  ModelNetwork& operator=(const ModelNetwork&) = delete;

  Observed<kessa::NetworkPolicy> policy{kessa::NetworkPolicy::balanced};
  // The mounted drives' recent uploads, newest first.
  Observed<std::vector<kessa::FileSyncActivity::Item>> fileSyncItems;
  Observed<Traffic> traffic;
  Observed<std::optional<kessa::ContentCacheSettings>> cacheSettings;
  Observed<std::optional<kessa::ContentCacheUsage>> cacheUsage;
  Observed<bool> cacheBusy{false};
  Observed<std::optional<std::string>> cacheNotice;

  // Derived: the four cache values.
  Derived<Cache> cache;

 private:
  friend class KessaModel;

  double sampleTime_ = 0;  // of the last sample (wall-clock seconds)
};

}  // namespace varnex
