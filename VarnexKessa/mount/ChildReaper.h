// One thread that reaps the children handed to it as each ends, so that none lingers as a zombie
// while nothing else waits for it: it polls a pidfd for each child beside a descriptor that tells
// it of new ones, in place of a thread blocked in waitpid() per child. Destroying the reaper ends
// and joins its thread; children still running then are left as they are (at the process's exit
// the system adopts them). adopt(), waiting() and waitUntilNoneWaiting() are safe for concurrent
// use.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <vector>

#include "platform/Mutex.h"
#include "platform/UniqueFd.h"
#include "platform/WatcherThread.h"

namespace varnex {

class ChildReaper {
 public:
  ChildReaper();
  ~ChildReaper() = default;
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  // Reaps `pid` once it ends: at once when it has ended already; never when it is no child of this
  // process (nothing to wait for).
  void adopt(pid_t pid);
  // How many children handed over have not been reaped yet.
  std::size_t waiting() const;
  // Waits until every child handed over has been reaped; false when `seconds` pass first.
  bool waitUntilNoneWaiting(double seconds) const;

  // The process's reaper, made at its first use and joined at exit.
  static ChildReaper& process();

 private:
  // The thread's loop; returns once `wake` is readable.
  void watch(int wake);
  // Reaps each of `pids` that has ended (or is no longer a child) and forgets it.
  void reapEnded(const std::vector<pid_t>& pids);

  mutable kessa::Mutex mutex_;
  mutable std::condition_variable_any reaped_;
  // The children waited for, each with its pidfd (none where the system gave none: those are
  // checked every second instead).
  std::map<pid_t, kessa::UniqueFd> children_ GUARDED_BY(mutex_);
  kessa::UniqueFd added_;  // an eventfd; a write tells the thread of a new child
  // Last: destroyed, and so joined, before the members its loop uses.
  kessa::WatcherThread thread_;
};

}  // namespace varnex
