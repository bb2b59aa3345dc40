// The network path of this machine from the kernel's route tables: a netlink route socket that
// hears every change of links, addresses and routes, and a thread of its own that dumps the
// tables again after each burst of changes and reports when the answer changes
// (NetworkPathFacts says what counts as satisfied). Where netlink cannot be opened the path is
// reported satisfied once, so that requests are tried and fail on their own terms rather than
// never being sent. One owner; start() and destruction are not concurrent with each other.
#pragma once

#include <optional>

#include "platform/PathMonitor.h"
#include "platform/WatcherThread.h"

namespace kessa {

class NetlinkPathMonitor final : public PathMonitor {
 public:
  NetlinkPathMonitor() = default;
  // Stops the watcher and waits for it, unless called on the watcher's own thread (from inside
  // the handler), where the watcher is left to end by itself (WatcherThread).
  ~NetlinkPathMonitor() override = default;
  NetlinkPathMonitor(const NetlinkPathMonitor&) = delete;
  NetlinkPathMonitor& operator=(const NetlinkPathMonitor&) = delete;

  void start(Handler handler) override;

  // Dumps the route tables once: the current answer, or nothing when netlink cannot be asked.
  static std::optional<bool> currentlySatisfied();

 private:
  struct Watch;

  WatcherThread watcher_;
};

}  // namespace kessa
