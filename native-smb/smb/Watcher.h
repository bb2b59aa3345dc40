// One pending CHANGE_NOTIFY request's view of its share: the watched folder, whether its subtree
// counts, and a bounded queue of the changes posted for it. Posters never wait: a full queue
// turns into `rescan`, which tells the client to list the folder again. Safe for concurrent use:
// posters on any connection offer changes, the request's own waiting task takes them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Mutex.h"

namespace smb {

// Actions of a change as FILE_NOTIFY_INFORMATION carries them; on the wire, never change. 0 is a
// wake-up that carries no change.
inline constexpr std::uint32_t kActionWakeUp = 0;
inline constexpr std::uint32_t kActionAdded = 1;
inline constexpr std::uint32_t kActionRemoved = 2;
inline constexpr std::uint32_t kActionModified = 3;

struct Change {
  std::string path;  // the file-system path that changed; empty for a wake-up
  std::uint32_t action = kActionWakeUp;
};

class Watcher {
 public:
  // Changes a watcher keeps before it falls back to a rescan.
  static constexpr std::size_t kQueueSize = 16;

  // A watcher of the folder at file-system path `dir` ("/" for the root), of its whole subtree
  // when `tree` is set.
  Watcher(std::string dir, bool tree);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  const std::string& dir() const { return dir_; }

  // Whether a change of `path` concerns this watcher: the path's parent is the folder, or, for a
  // subtree watch, lies below it.
  bool covers(std::string_view path) const;

  // Queues `change` without waiting; false when the queue is full (nothing is queued then).
  bool offer(Change change) EXCLUDES(mu_);
  // The first queued change, waiting for one; none when `token` asks to stop first.
  std::optional<Change> next(std::stop_token token) EXCLUDES(mu_);
  // Every change still queued, in order, without waiting.
  std::vector<Change> drain() EXCLUDES(mu_);

  // Own synchronization: set by posters and invalidations, read and cleared by the waiting task.
  std::atomic<bool> rescan = false;
  std::atomic<std::uint64_t> externalGeneration = 0;

 private:
  const std::string dir_;
  const bool tree_;

  kessa::Mutex mu_;
  std::condition_variable_any arrived_;
  std::deque<Change> events_ GUARDED_BY(mu_);
};

}  // namespace smb
