#include "native-smb/smb/LockTable.h"

#include <algorithm>
#include <optional>

#include "native-smb/smb/SmbPath.h"

namespace smb {

bool LockTable::blockedLocked(const ByteLock& lock) const {
  return std::any_of(locks_.begin(), locks_.end(), [&](const ByteLock& held) {
    return held.owner != lock.owner && held.path == lock.path &&
           held.overlaps(lock.offset, lock.length) && (held.exclusive || lock.exclusive);
  });
}

bool LockTable::take(const ByteLock& lock) {
  kessa::MutexLock hold(mu_);
  if (blockedLocked(lock)) return false;
  locks_.push_back(lock);
  return true;
}

bool LockTable::release(const ByteLock& lock) {
  {
    kessa::MutexLock hold(mu_);
    const auto found = std::find_if(locks_.begin(), locks_.end(), [&](const ByteLock& held) {
      return held.owner == lock.owner && held.path == lock.path && held.offset == lock.offset &&
             held.length == lock.length;
    });
    if (found == locks_.end()) return false;
    locks_.erase(found);
    ++releases_;
  }
  released_.notify_all();
  return true;
}

void LockTable::releaseAll(const LockOwner& owner) {
  {
    kessa::MutexLock hold(mu_);
    if (std::erase_if(locks_, [&](const ByteLock& held) { return held.owner == owner; }) == 0) {
      return;
    }
    ++releases_;
  }
  released_.notify_all();
}

bool LockTable::held(const std::string& path, std::uint64_t offset, std::uint64_t length,
                     bool write, const LockOwner& asking) const {
  kessa::MutexLock hold(mu_);
  return std::any_of(locks_.begin(), locks_.end(), [&](const ByteLock& lock) {
    return lock.owner != asking && lock.path == path && lock.overlaps(offset, length) &&
           (lock.exclusive || write);
  });
}

void LockTable::move(const std::string& from, const std::string& to) {
  kessa::MutexLock hold(mu_);
  for (ByteLock& lock : locks_) {
    if (std::optional<std::string> moved = SmbPath::renamed(lock.path, from, to)) {
      lock.path = std::move(*moved);
    }
  }
}

bool LockTable::waitToTake(const std::vector<ByteLock>& locks, std::stop_token token) {
  kessa::MutexLock hold(mu_);
  while (!token.stop_requested()) {
    const bool free =
        std::none_of(locks.begin(), locks.end(),
                     [this](const ByteLock& lock) REQUIRES(mu_) { return blockedLocked(lock); });
    // Locks of one request never block each other: they share their owner.
    if (free) {
      locks_.insert(locks_.end(), locks.begin(), locks.end());
      return true;
    }
    const std::uint64_t seen = releases_;
    hold.waitUntil(released_, token, std::chrono::steady_clock::now() + kRetryInterval,
                   [&]() REQUIRES(mu_) { return releases_ != seen; });
  }
  return false;
}

std::size_t LockTable::countForTesting() const {
  kessa::MutexLock hold(mu_);
  return locks_.size();
}

}  // namespace smb
