#include "KessaCore/journal/JournalLogSync.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

namespace kessa {

JournalLogSync::JournalLogSync(std::filesystem::path log, FileSystem& files,
                               std::chrono::milliseconds bound, std::function<void()> before)
    : log_(std::move(log)),
      files_(files),
      bound_(bound),
      before_(std::move(before)),
      syncer_([this](std::stop_token stop) { run(stop); }) {}

JournalLogSync::~JournalLogSync() { stop(); }

void JournalLogSync::committed() {
  MutexLock lock(mutex_);
  const bool wasSynced = synced_ == commits_;
  ++commits_;
  // Only the first unsynced commit starts the syncer's wait; later ones ride on it.
  if (wasSynced) changed_.notify_all();
}

std::uint64_t JournalLogSync::commits() const {
  MutexLock lock(mutex_);
  return commits_;
}

std::uint64_t JournalLogSync::synced() const {
  MutexLock lock(mutex_);
  return synced_;
}

std::uint64_t JournalLogSync::syncs() const {
  MutexLock lock(mutex_);
  return syncs_;
}

void JournalLogSync::requireNoFailure() const {
  MutexLock lock(mutex_);
  if (failure_) throw *failure_;
}

void JournalLogSync::sync() { syncThrough(UINT64_MAX); }

void JournalLogSync::syncThrough(std::uint64_t commit) {
  MutexLock lock(mutex_);
  const std::uint64_t wanted = std::min(commit, commits_);
  for (;;) {
    if (failure_) throw *failure_;
    if (synced_ >= wanted) return;
    if (!syncing_) break;
    // A sync is under way; it may not cover this commit, so wait and look again.
    lock.wait(changed_, {}, [&] {
      mutex_.assertHeld();
      return !syncing_ || failure_ || synced_ >= wanted;
    });
  }
  syncing_ = true;
  // Every commit counted here has its writes in the log already: the sync covers them all.
  const std::uint64_t covered = commits_;
  lock.unlock();
  std::optional<KessaFailure> failed;
  try {
    if (before_) before_();
    syncLog();
  } catch (const KessaFailure& failure) {
    failed = failure;
  } catch (const std::exception&) {
    failed = KessaFailure(KessaFailure::kNoSpace, kCannotSync);
  }
  lock.relock();
  syncing_ = false;
  ++syncs_;
  if (failed) {
    if (!failure_) failure_ = std::move(failed);
  } else {
    synced_ = std::max(synced_, covered);
  }
  changed_.notify_all();
  if (failure_) throw *failure_;
}

void JournalLogSync::stop() {
  if (!syncer_.joinable()) return;
  syncer_.request_stop();
  syncer_.join();
  try {
    sync();
  } catch (const KessaFailure&) {
    // Kept in failure_; the owner reports it at its next sync.
  }
}

void JournalLogSync::run(std::stop_token stop) {
  MutexLock lock(mutex_);
  for (;;) {
    if (!lock.wait(changed_, stop, [this] {
          mutex_.assertHeld();
          return synced_ < commits_ && !failure_;
        })) {
      return;
    }
    // Commits that come meanwhile are covered by the same sync.
    const auto due = std::chrono::steady_clock::now() + bound_;
    const std::uint64_t waiting = commits_;
    lock.waitUntil(changed_, stop, due, [&] {
      mutex_.assertHeld();
      return synced_ >= waiting;
    });
    if (stop.stop_requested()) return;
    if (synced_ >= waiting) continue;
    lock.unlock();
    try {
      syncThrough(waiting);
    } catch (const KessaFailure&) {
      // Kept; every later sync() reports it.
    }
    lock.relock();
  }
}

void JournalLogSync::syncLog() {
  const std::optional<FileFacts> now = files_.stat(log_, false);
  // No log yet: no commit went through it.
  if (!now) return;
  // The log keeps its file while the connection lives; a new one (after a close elsewhere) is
  // opened again rather than syncing a file that is gone.
  if (!fd_.valid() || files_.stat(fd_.get()).inode != now->inode) {
    fd_ = files_.open(log_, O_RDONLY | O_NOFOLLOW, 0);
  }
  files_.syncData(fd_.get());
}

}  // namespace kessa
