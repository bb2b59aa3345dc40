/*
 * Joins the four observed cache values into one Cache; each value the function reads is also named
 * after it as a source.
 */
#include "VarnexKessa/model/ModelNetwork.h"

namespace varnex {

ModelNetwork::ModelNetwork()
    : cache(
          [this] {
            return Cache{.settings = cacheSettings.get(),
                         .usage = cacheUsage.get(),
                         .busy = cacheBusy.get(),
                         .notice = cacheNotice.get()};
          },
          cacheSettings, cacheUsage, cacheBusy, cacheNotice) {}

}  // namespace varnex
