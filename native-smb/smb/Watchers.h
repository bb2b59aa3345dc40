// The watchers of one share: the CHANGE_NOTIFY requests pending on its folders, and the share's
// change generation, raised by every invalidation (changes made outside the server, which come
// without details). Safe for concurrent use: `mu_` is held only briefly and never while waiting
// on a queue; posters and invalidations turn a full queue into a rescan instead.
// Lock order: Watchers' mutex before a Watcher's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "native-smb/smb/Watcher.h"
#include "platform/Mutex.h"

namespace smb {

class Watchers {
 public:
  Watchers() = default;
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  // Reports one change of the server's own making to every watcher that covers `path`; a
  // watcher whose queue is full is marked for a rescan.
  void post(const std::string& path, std::uint32_t action) EXCLUDES(mu_);

  // Registers `watcher` for the handle whose last told generation is `notifiedGeneration`; when
  // the share was invalidated since, the watcher is marked for a rescan and woken at once.
  void addDirectory(std::shared_ptr<Watcher> watcher, std::uint64_t notifiedGeneration)
      EXCLUDES(mu_);
  // Unregisters `watcher`; nothing when it is not registered.
  void remove(const Watcher& watcher) EXCLUDES(mu_);

  // Raises the generation and marks every watcher for a rescan, waking each.
  void invalidate() EXCLUDES(mu_);

  std::uint64_t generation() const EXCLUDES(mu_);
  std::size_t countForTesting() const EXCLUDES(mu_);

 private:
  // Marks `watcher` for a rescan caused by generation `generation` and wakes it.
  static void markForRescan(Watcher& watcher, std::uint64_t generation);

  mutable kessa::Mutex mu_;
  std::vector<std::shared_ptr<Watcher>> list_ GUARDED_BY(mu_);  // in registration order
  std::uint64_t generation_ GUARDED_BY(mu_) = 0;
};

}  // namespace smb
