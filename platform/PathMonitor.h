// Whether this machine has a usable network path, and every change of that: the kernel's route
// tables on Linux, a hand-driven monitor in tests. A monitor is started once and reports until it
// is destroyed; destruction waits for a report being delivered, unless it happens on the
// delivering thread itself.
#pragma once

#include <functional>
#include <memory>

namespace kessa {

class PathMonitor {
 public:
  // Receives true when the path is satisfied (usable), false when it is not.
  using Handler = std::function<void(bool satisfied)>;

  virtual ~PathMonitor() = default;

  // Starts reporting to `handler`, on a thread of the monitor's own: first the current state,
  // then each change of it (a repeated state is not reported again). REQUIRES: called at most
  // once. Never throws.
  virtual void start(Handler handler) = 0;

  // Makes monitors; the drive and the import queue each make a new one on every start.
  using Factory = std::function<std::unique_ptr<PathMonitor>()>;

  // The monitor of this machine: a watcher of the netlink route socket.
  static std::unique_ptr<PathMonitor> system();
};

}  // namespace kessa
