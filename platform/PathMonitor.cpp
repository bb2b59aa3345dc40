/*
 * Picks the netlink monitor, so users of the interface needn't name it.
 */
#include "platform/PathMonitor.h"

#include "platform/NetlinkPathMonitor.h"

namespace kessa {

std::unique_ptr<PathMonitor> PathMonitor::system() {
  return std::make_unique<NetlinkPathMonitor>();
}

}  // namespace kessa
