// The byte-range locks of one share, in the order they were granted. They live in memory only;
// the file system knows nothing of them. Every connection to the share and every waiting LOCK
// request use it. Safe for concurrent use: `mu_` is held for each single operation and never
// across two, and never while a caller waits for anything else. When a share's reader-writer
// lock is held too, it was taken first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "native-smb/smb/ByteLock.h"
#include "platform/Mutex.h"

namespace smb {

class LockTable {
 public:
  // How often a waiting request tries again at the latest; a release wakes it sooner.
  static constexpr std::chrono::milliseconds kRetryInterval{25};

  LockTable() = default;
  LockTable(const LockTable&) = delete;
  LockTable& operator=(const LockTable&) = delete;

  // Grants `lock` unless a lock of another owner on the same path overlaps it and one of the two
  // is exclusive. A handle's own locks never block it; zero-length locks never block.
  bool take(const ByteLock& lock) EXCLUDES(mu_);
  // Removes the first lock of the same owner, path, offset and length (shared or exclusive
  // alike); false when there is none.
  bool release(const ByteLock& lock) EXCLUDES(mu_);
  // Removes every lock of `owner`.
  void releaseAll(const LockOwner& owner) EXCLUDES(mu_);
  // Whether another owner's lock on `path` overlaps [offset, offset + length) and bars the
  // access: an exclusive lock bars reads and writes, a shared one writes only.
  bool held(const std::string& path, std::uint64_t offset, std::uint64_t length, bool write,
            const LockOwner& asking) const EXCLUDES(mu_);

  // Moves the locks of `from`, of the paths below it and of its streams to the same places under
  // `to`, as a rename moves the handles that hold them.
  void move(const std::string& from, const std::string& to) EXCLUDES(mu_);

  // The locks of a request that waits for them. The table keeps them from `expect` until the
  // wait ends or the value is dropped, so a rename meanwhile moves them as it moves granted ones
  // and the locks are granted at the handle's path of that moment.
  class Wanted;
  std::shared_ptr<Wanted> expect(std::vector<ByteLock> locks) EXCLUDES(mu_);
  // Waits until every lock of `wanted` can be granted together and grants them; false, with none
  // granted, once `token` asks to stop. The cancel test and the grant happen under the table's
  // lock, so a canceller that then calls releaseAll never leaves locks of a cancelled wait. Call
  // once per value of `expect`.
  bool waitToTake(const std::shared_ptr<Wanted>& wanted, std::stop_token token) EXCLUDES(mu_);

  std::size_t countForTesting() const EXCLUDES(mu_);

 private:
  bool blockedLocked(const ByteLock& lock) const REQUIRES(mu_);
  // Drops the waits whose values are gone, and `ended` (null for none).
  void forgetLocked(const Wanted* ended) REQUIRES(mu_);

  mutable kessa::Mutex mu_;
  std::condition_variable_any released_;
  std::vector<ByteLock> locks_ GUARDED_BY(mu_);
  std::vector<std::weak_ptr<Wanted>> wanted_ GUARDED_BY(mu_);  // expired ones pruned lazily
  std::uint64_t releases_ GUARDED_BY(mu_) = 0;  // counts releases, so waiters see one happened
};

}  // namespace smb
