/*
 * Grants, refuses and queues byte-range locks by scanning one list of granted locks for conflicts.
 * An immediate request goes through take(); one that may wait registers with expect(), then blocks
 * in waitToTake() until its whole set fits or its token stops it. A release that removes something
 * raises a counter and wakes the waiters, which then test again. Renames rewrite the paths of
 * granted and waiting locks alike, so the two stay comparable.
 */
#include "native-smb/smb/LockTable.h"

#include <algorithm>
#include <optional>

#include "native-smb/smb/SmbPath.h"

namespace smb {

// Touched only under the table's lock.
class LockTable::Wanted {
 public:
  explicit Wanted(std::vector<ByteLock> locks) : locks(std::move(locks)) {}
  std::vector<ByteLock> locks;
};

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

// Removes a single entry, so a lock the same owner took twice needs two releases.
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
    // Without a removal no range came free, so the waiters are left asleep.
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

void LockTable::forgetLocked(const Wanted* ended) {
  std::erase_if(wanted_, [&](const std::weak_ptr<Wanted>& entry) {
    const std::shared_ptr<Wanted> wanted = entry.lock();
    return wanted == nullptr || wanted.get() == ended;
  });
}

void LockTable::move(const std::string& from, const std::string& to) {
  const auto rename = [&](ByteLock& lock) {
    if (std::optional<std::string> moved = SmbPath::renamed(lock.path, from, to)) {
      lock.path = std::move(*moved);
    }
  };
  kessa::MutexLock hold(mu_);
  for (ByteLock& lock : locks_) rename(lock);
  forgetLocked(nullptr);
  for (const std::weak_ptr<Wanted>& entry : wanted_) {
    // A value can be dropped without mu_, so an entry may expire even after the pruning above.
    if (const std::shared_ptr<Wanted> wanted = entry.lock()) {
      for (ByteLock& lock : wanted->locks) rename(lock);
    }
  }
}

std::shared_ptr<LockTable::Wanted> LockTable::expect(std::vector<ByteLock> locks) {
  auto wanted = std::make_shared<Wanted>(std::move(locks));
  kessa::MutexLock hold(mu_);
  forgetLocked(nullptr);
  wanted_.push_back(wanted);
  return wanted;
}

bool LockTable::waitToTake(const std::shared_ptr<Wanted>& wanted, std::stop_token token) {
  kessa::MutexLock hold(mu_);
  // A reference, not a copy: a rename during the wait changes these paths, and the next test and
  // the grant must use the new ones.
  const std::vector<ByteLock>& locks = wanted->locks;
  bool granted = false;
  while (!token.stop_requested()) {
    // All or nothing: if one of three locks is blocked, none is added. An empty set is granted at
    // once.
    const bool free =
        std::none_of(locks.begin(), locks.end(),
                     [this](const ByteLock& lock) REQUIRES(mu_) { return blockedLocked(lock); });
    // Locks of one request never block each other: they share their owner.
    if (free) {
      locks_.insert(locks_.end(), locks.begin(), locks.end());
      granted = true;
      break;
    }
    // Read under the same hold of mu_ as the failed test, so a later release changes the count and
    // cannot be missed. A rename leaves the count alone; a range it frees is found at the next
    // timeout.
    const std::uint64_t seen = releases_;
    hold.waitUntil(released_, token, std::chrono::steady_clock::now() + kRetryInterval,
                   [&]() REQUIRES(mu_) { return releases_ != seen; });
  }
  // Granted or given up, a rename has nothing more to move for this wait.
  forgetLocked(wanted.get());
  return granted;
}

std::size_t LockTable::countForTesting() const {
  kessa::MutexLock hold(mu_);
  return locks_.size();
}

}  // namespace smb
