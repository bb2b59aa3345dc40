#include "native-smb/smb/Watchers.h"

#include <algorithm>

namespace smb {

void Watchers::post(const std::string& path, std::uint32_t action) {
  kessa::MutexLock lock(mu_);
  for (const auto& watcher : list_) {
    if (!watcher->covers(path)) continue;
    if (!watcher->offer(Change{path, action})) watcher->rescan = true;
  }
}

void Watchers::addDirectory(std::shared_ptr<Watcher> watcher, std::uint64_t notifiedGeneration) {
  kessa::MutexLock lock(mu_);
  // The queue of a new watcher is empty, so the wake-up always fits.
  if (notifiedGeneration < generation_) markForRescan(*watcher, generation_);
  list_.push_back(std::move(watcher));
}

void Watchers::remove(const Watcher& watcher) {
  kessa::MutexLock lock(mu_);
  std::erase_if(list_, [&](const auto& held) { return held.get() == &watcher; });
}

void Watchers::invalidate() {
  kessa::MutexLock lock(mu_);
  ++generation_;
  for (const auto& watcher : list_) markForRescan(*watcher, generation_);
}

void Watchers::markForRescan(Watcher& watcher, std::uint64_t generation) {
  watcher.externalGeneration = generation;
  watcher.rescan = true;
  // A full queue wakes its task anyway, and `rescan` already carries the news.
  watcher.offer(Change{});
}

std::uint64_t Watchers::generation() const {
  kessa::MutexLock lock(mu_);
  return generation_;
}

std::size_t Watchers::countForTesting() const {
  kessa::MutexLock lock(mu_);
  return list_.size();
}

}  // namespace smb
