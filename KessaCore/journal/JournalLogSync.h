// Makes durable the commits a writer connection leaves in its write-ahead log without a sync of
// their own (SQLite's synchronous=NORMAL): sync() returns once every commit counted before it
// was called is on disk, and a thread of its own syncs the log within `bound` of any commit
// left unsynced. The log only grows at its end between checkpoints (which sync it first), so
// whatever a power loss takes is a suffix of the commits, never one without those before it;
// a crash of the process alone takes nothing, the log's pages being in the kernel's cache.
//
// Group commit: callers that ask while a sync of the log runs wait for it, and the first of
// them to wake syncs once for all that came meanwhile, so requests arriving together share one
// fdatasync. No lock is held across the sync itself; commits go on meanwhile.
//
// A failed sync is kept: every later sync() throws it, since the kernel may have dropped the
// pages it failed to write and only reopening the journal reads back what is on disk.
//
// Thread-safety: every call from any thread; committed() may be called with SQLite's
// connection mutex held (it takes only this object's lock, briefly).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "KessaCore/records/KessaFailure.h"
#include "platform/FileSystem.h"
#include "platform/Mutex.h"
#include "platform/UniqueFd.h"

namespace kessa {

class JournalLogSync {
 public:
  // The failure of a sync that did not reach the disk.
  static constexpr const char* kCannotSync =
      "The local journal could not be saved to disk. This change was not acknowledged.";
  // How long a commit waits at most for a sync when nobody asks for one.
  static constexpr std::chrono::milliseconds kBound{50};

  // Syncs `log` (the connection's "-wal" file, opened when first needed; a log that does not
  // exist yet holds nothing to sync) through `files`, which must outlive this object. `before`
  // runs right before each sync of the log, by the caller that syncs, under no lock of this
  // object (the owner syncs there the files its rows refer to); what it throws fails that sync
  // as a failed sync of the log does.
  explicit JournalLogSync(std::filesystem::path log, FileSystem& files = FileSystem::real(),
                          std::chrono::milliseconds bound = kBound,
                          std::function<void()> before = {});
  // stop().
  ~JournalLogSync();
  JournalLogSync(const JournalLogSync&) = delete;
  JournalLogSync& operator=(const JournalLogSync&) = delete;

  // Counts one commit whose writes to the log have returned.
  void committed() EXCLUDES(mutex_);
  // Commits counted so far, and of those the ones known to be on disk.
  std::uint64_t commits() const EXCLUDES(mutex_);
  std::uint64_t synced() const EXCLUDES(mutex_);
  // Times the log was synced (each sync a group of commits shared).
  std::uint64_t syncs() const EXCLUDES(mutex_);

  // Returns once every commit counted before the call is on disk: at once when all are, else
  // after one sync of the log, its own or one that began after the call. Throws KessaFailure
  // 507 kCannotSync when that sync failed, and for every call after it.
  void sync() EXCLUDES(mutex_);
  // The same for the commits up to the `commit`-th only (a later count means all so far).
  void syncThrough(std::uint64_t commit) EXCLUDES(mutex_);

  // Throws the kept failure of a sync, if one failed.
  void requireNoFailure() const EXCLUDES(mutex_);

  // Syncs what is left (a failure is kept, not thrown) and ends the bounded syncer; later
  // commits are synced only by sync(). Idempotent.
  void stop() EXCLUDES(mutex_);

 private:
  // The bounded syncer's loop.
  void run(std::stop_token stop) EXCLUDES(mutex_);
  // One fdatasync of the log. Called only by the caller that set syncing_.
  void syncLog();

  const std::filesystem::path log_;
  FileSystem& files_;
  const std::chrono::milliseconds bound_;
  const std::function<void()> before_;
  // Touched only by the caller that set syncing_.
  UniqueFd fd_;

  mutable Mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t commits_ GUARDED_BY(mutex_) = 0;
  std::uint64_t synced_ GUARDED_BY(mutex_) = 0;
  std::uint64_t syncs_ GUARDED_BY(mutex_) = 0;
  bool syncing_ GUARDED_BY(mutex_) = false;
  std::optional<KessaFailure> failure_ GUARDED_BY(mutex_);
  // Declared last: stopped before the rest goes.
  std::jthread syncer_;
};

}  // namespace kessa
