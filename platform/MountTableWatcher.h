// Announcements of changes to the kernel's mount table: the table file (the process's mountinfo)
// is watched by a thread of its own, which the kernel wakes with POLLPRI at every mount, unmount
// or move in the process's mount namespace. The handler runs on that thread, at most once per
// wake: changes close together may come as one announcement, and an announcement says only that
// the table may differ, not how (read it again). A file that cannot be opened, or that the kernel
// does not announce changes of (a regular file in the table's form), announces nothing. One
// owner; start() and destruction are not concurrent with each other.
#pragma once

#include <filesystem>
#include <functional>

#include "platform/WatcherThread.h"

namespace kessa {

class MountTableWatcher {
 public:
  using Handler = std::function<void()>;

  explicit MountTableWatcher(std::filesystem::path table = "/proc/self/mountinfo");
  // Stops the watcher and waits for it, unless called from inside the handler (WatcherThread).
  ~MountTableWatcher() = default;
  MountTableWatcher(const MountTableWatcher&) = delete;
  MountTableWatcher& operator=(const MountTableWatcher&) = delete;

  // Calls `handler` at every change announced from now on; false, with nothing watched, when the
  // table cannot be opened or no thread can be made. At most once per watcher.
  bool start(Handler handler);
  // True once start() has opened the table and a watcher runs.
  bool watching() const { return watcher_.running(); }

 private:
  // Constant after construction.
  const std::filesystem::path table_;

  WatcherThread watcher_;
};

}  // namespace kessa
