#include "VarnexKessa/model/ModelNetwork.h"

namespace varnex {

ModelNetwork::ModelNetwork()
    : traffic(
          [this] {
            return Traffic{.receivedBytes = receivedBytes.get(),
                           .sentBytes = sentBytes.get(),
                           .downloadRate = downloadRate.get(),
                           .uploadRate = uploadRate.get()};
          },
          receivedBytes, sentBytes, downloadRate, uploadRate),
      cache(
          [this] {
            return Cache{.settings = cacheSettings.get(),
                         .usage = cacheUsage.get(),
                         .busy = cacheBusy.get(),
                         .notice = cacheNotice.get()};
          },
          cacheSettings, cacheUsage, cacheBusy, cacheNotice) {}

}  // namespace varnex
