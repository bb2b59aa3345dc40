// What one connection to the service does: requests begun and finished, failures, requests in
// flight and their peak, bytes received, sent and served from the caches, time spent, requests by
// operation and the last 64 ranges read. Kept in memory and, with a destination, written to the
// metrics file "network.json" (format in docs/network-metrics.md) at most about once a second:
// a change within a second of the last save is written by a delayed save a second after it, so
// a run of requests one after another (the journal's replay) costs one save a second, not one a
// request.
//
// Safe for concurrent use: one lock guards the counters and is held only to change or copy them,
// never while the file is written. Every save is written by a worker thread, started at the
// first save, never by the thread of a request: a save that falls due takes its text at once
// and leaves the write to the worker; a delayed one takes its text when its time comes.
// Destruction waits for the worker and writes what a pending delayed save or a due save the
// worker had not written yet would have: the file ends with the counters as they stood.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Json.h"
#include "platform/Mutex.h"
#include "platform/Uuid.h"

namespace kessa {

class NetworkMetrics {
 public:
  static constexpr std::size_t kRecentReadRanges = 64;
  static constexpr double kSaveInterval = 1.0;

  // The counters; the fields are the keys of the metrics file, all required when read.
  struct Snapshot {
    double started = 0;  // seconds since 1970 when the metrics were made
    double updated = 0;  // seconds since 1970 of the last change that schedules a save
    std::int64_t requests = 0;
    std::int64_t failures = 0;
    std::int64_t active = 0;
    std::int64_t peakActive = 0;
    std::int64_t receivedBytes = 0;
    std::int64_t sentBytes = 0;
    std::int64_t cachedBytes = 0;
    double requestSeconds = 0;
    std::map<std::string, std::int64_t> operations;
    std::vector<std::vector<std::int64_t>> recentReadRanges;  // [offset, length], oldest first

    // Throws DecodingError when a key is missing or malformed.
    static Snapshot fromJson(const Json& object);
    Json toJson() const;
  };

  // `destination` absent: never write. `clock` and `files` (through which the file is written)
  // must outlive the metrics.
  explicit NetworkMetrics(std::optional<std::filesystem::path> destination,
                          const Clock& clock = Clock::system(),
                          FileSystem& files = FileSystem::real());
  ~NetworkMetrics();
  NetworkMetrics(const NetworkMetrics&) = delete;
  NetworkMetrics& operator=(const NetworkMetrics&) = delete;

  // Records the start of a request under `operation`; returns the id to report it with.
  Uuid begin(const std::string& operation) EXCLUDES(mutex_, fileMutex_);
  // The running total of body bytes sent by request `id`; ignored for a finished or unknown id.
  void sent(const Uuid& id, std::int64_t bytes) EXCLUDES(mutex_, fileMutex_);
  // The end of request `id`: body bytes sent, reply bytes received, duration and whether it
  // counts as failed. Ignored for a finished or unknown id.
  void finish(const Uuid& id, std::int64_t sent, std::int64_t bytes, double seconds, bool failed)
      EXCLUDES(mutex_, fileMutex_);
  // Bytes of a content read answered from a cache. Saved with the next save.
  void cacheHit(std::int64_t bytes) EXCLUDES(mutex_);
  // A range that a content read asked the service for; the last 64 are kept.
  void requestedRange(std::int64_t offset, std::int64_t length) EXCLUDES(mutex_);
  // The counters as they stand, with the bytes of requests still in flight in sentBytes.
  Snapshot snapshot() const EXCLUDES(mutex_);

  bool savePendingForTesting() const EXCLUDES(mutex_);

 private:
  Snapshot snapshotLocked() const REQUIRES(mutex_);
  // Decides when the next save runs: one due (a second or more after the last) takes its text
  // for the worker and cancels a pending delayed save; otherwise a delayed one is scheduled.
  void saveWhenDue() REQUIRES(mutex_);
  // Drops a delayed save and makes the text of the counters as they stand the one to write;
  // false, with nothing changed but the dropped save, when the text cannot be made.
  bool takeDueText() REQUIRES(mutex_);
  // The delayed save `deferred` when it is still the pending one: takes the text and writes it.
  void saveDelayed(const std::stop_source& deferred) EXCLUDES(mutex_, fileMutex_);
  void write(const std::string& text) EXCLUDES(fileMutex_);
  void writeLocked(const std::string& text) REQUIRES(fileMutex_);
  // Starts the worker when there is none; false when it cannot be started.
  bool workerRunning() REQUIRES(mutex_);
  void runSaves(std::stop_token stop) EXCLUDES(mutex_, fileMutex_);

  // Constant after construction.
  const std::optional<std::filesystem::path> destination_;
  const Clock& clock_;
  FileSystem& files_;

  // Lock order: fileMutex_ before mutex_. Held across the write, so saves land in order.
  Mutex fileMutex_;

  mutable Mutex mutex_;
  Snapshot state_ GUARDED_BY(mutex_);
  std::map<Uuid, std::int64_t> sending_ GUARDED_BY(mutex_);
  double lastSaved_ GUARDED_BY(mutex_) = 0;
  // The pending delayed save: its delay, and the source that cancels its sleep.
  std::optional<std::pair<double, std::stop_source>> deferredSave_ GUARDED_BY(mutex_);
  // The text of a save that fell due, for the worker to write.
  std::optional<std::string> dueText_ GUARDED_BY(mutex_);
  std::condition_variable_any savesChanged_;
  // Started at the first save; declared last, so it stops before the state goes.
  std::jthread worker_ GUARDED_BY(mutex_);
};

}  // namespace kessa
