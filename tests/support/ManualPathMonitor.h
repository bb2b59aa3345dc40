// Network path reports posted by hand: hands out monitors for the objects under test, delivers
// each posted state to every started monitor still alive, on the posting thread, and gives a
// monitor started later the last posted state at once, on the starting thread (as a real monitor
// reports the current state first). Safe for concurrent use.
#pragma once

#include <memory>

#include "platform/PathMonitor.h"

namespace kessa::testing {

class ManualPathMonitor {
 public:
  ManualPathMonitor();

  // A new monitor that receives every later post() while it lives.
  std::unique_ptr<PathMonitor> monitor();
  // Makes monitors of this hub; what the drive and the import queue take.
  PathMonitor::Factory factory();
  // Delivers `satisfied` to every started monitor still alive, on this thread, and remembers it
  // for monitors started later.
  void post(bool satisfied);
  // Monitors made so far, and those alive and started now.
  int made() const;
  int running() const;

  struct Hub;  // the handlers of the live monitors

 private:
  std::shared_ptr<Hub> hub_;
};

}  // namespace kessa::testing
