#include "KessaCore/network/NetworkMetrics.h"

#include "platform/Cancelled.h"
#include "platform/PrivateFiles.h"

namespace kessa {

NetworkMetrics::Snapshot NetworkMetrics::Snapshot::fromJson(const Json& object) {
  Snapshot snapshot;
  snapshot.started = json::required<double>(object, "started");
  snapshot.updated = json::required<double>(object, "updated");
  snapshot.requests = json::required<std::int64_t>(object, "requests");
  snapshot.failures = json::required<std::int64_t>(object, "failures");
  snapshot.active = json::required<std::int64_t>(object, "active");
  snapshot.peakActive = json::required<std::int64_t>(object, "peakActive");
  snapshot.receivedBytes = json::required<std::int64_t>(object, "receivedBytes");
  snapshot.sentBytes = json::required<std::int64_t>(object, "sentBytes");
  snapshot.cachedBytes = json::required<std::int64_t>(object, "cachedBytes");
  snapshot.requestSeconds = json::required<double>(object, "requestSeconds");
  snapshot.operations = json::required<std::map<std::string, std::int64_t>>(object, "operations");
  snapshot.recentReadRanges =
      json::required<std::vector<std::vector<std::int64_t>>>(object, "recentReadRanges");
  return snapshot;
}

Json NetworkMetrics::Snapshot::toJson() const {
  return Json{{"started", started},
              {"updated", updated},
              {"requests", requests},
              {"failures", failures},
              {"active", active},
              {"peakActive", peakActive},
              {"receivedBytes", receivedBytes},
              {"sentBytes", sentBytes},
              {"cachedBytes", cachedBytes},
              {"requestSeconds", requestSeconds},
              {"operations", operations},
              {"recentReadRanges", recentReadRanges}};
}

NetworkMetrics::NetworkMetrics(std::optional<std::filesystem::path> destination, const Clock& clock,
                               FileSystem& files)
    : destination_(std::move(destination)), clock_(clock), files_(files) {
  state_.started = clock_.wallSeconds();
  state_.updated = state_.started;
}

NetworkMetrics::~NetworkMetrics() {
  std::jthread worker;
  {
    MutexLock lock(mutex_);
    if (deferredSave_) {
      // The delayed save is written now with the counters as they stand, so the file ends with
      // every request reported.
      takeDueText();
    }
    worker = std::move(worker_);
  }
  if (worker.joinable()) {
    worker.request_stop();
    worker.join();
  }
  // A due save the worker had no time for is written still.
  std::optional<std::string> text;
  {
    MutexLock lock(mutex_);
    text.swap(dueText_);
  }
  if (text) write(*text);
}

Uuid NetworkMetrics::begin(const std::string& operation) {
  const Uuid id = Uuid::random();
  MutexLock lock(mutex_);
  sending_.emplace(id, 0);
  ++state_.requests;
  ++state_.active;
  state_.peakActive = std::max(state_.peakActive, state_.active);
  ++state_.operations[operation];
  return id;
}

void NetworkMetrics::sent(const Uuid& id, std::int64_t bytes) {
  MutexLock lock(mutex_);
  auto found = sending_.find(id);
  if (found == sending_.end()) return;
  found->second = std::max(found->second, bytes);
  state_.updated = clock_.wallSeconds();
  saveWhenDue();
}

void NetworkMetrics::finish(const Uuid& id, std::int64_t sent, std::int64_t bytes, double seconds,
                            bool failed) {
  MutexLock lock(mutex_);
  auto found = sending_.find(id);
  if (found == sending_.end()) return;
  state_.sentBytes += std::max(sent, found->second);
  sending_.erase(found);
  --state_.active;
  state_.receivedBytes += bytes;
  state_.requestSeconds += seconds;
  if (failed) ++state_.failures;
  state_.updated = clock_.wallSeconds();
  // Not at once when the last request ends: the journal's replay has one request in flight at a
  // time, and a save after each would be a rename for every upload.
  saveWhenDue();
}

void NetworkMetrics::cacheHit(std::int64_t bytes) {
  MutexLock lock(mutex_);
  state_.cachedBytes += bytes;
}

void NetworkMetrics::requestedRange(std::int64_t offset, std::int64_t length) {
  MutexLock lock(mutex_);
  auto& ranges = state_.recentReadRanges;
  if (ranges.size() >= kRecentReadRanges) ranges.erase(ranges.begin());
  ranges.push_back({offset, length});
}

NetworkMetrics::Snapshot NetworkMetrics::snapshot() const {
  MutexLock lock(mutex_);
  return snapshotLocked();
}

NetworkMetrics::Snapshot NetworkMetrics::snapshotLocked() const {
  Snapshot copy = state_;
  for (const auto& [id, bytes] : sending_) copy.sentBytes += bytes;
  return copy;
}

bool NetworkMetrics::savePendingForTesting() const {
  MutexLock lock(mutex_);
  return deferredSave_.has_value();
}

bool NetworkMetrics::takeDueText() {
  if (deferredSave_) {
    deferredSave_->second.request_stop();
    deferredSave_.reset();
  }
  try {
    dueText_ = json::write(snapshotLocked().toJson());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void NetworkMetrics::saveWhenDue() {
  if (!destination_) return;
  const double delay = lastSaved_ + kSaveInterval - clock_.wallSeconds();
  if (delay <= 0) {
    if (!takeDueText()) return;  // nothing written; the next save tries again
    lastSaved_ = clock_.wallSeconds();
    // Without a worker the text waits for the next save, or the end.
    if (workerRunning()) savesChanged_.notify_all();
    return;
  }
  // A pending delayed save will write the newer counters too.
  if (deferredSave_) return;
  deferredSave_.emplace(delay, std::stop_source());
  if (workerRunning()) savesChanged_.notify_all();
}

bool NetworkMetrics::workerRunning() {
  if (worker_.joinable()) return true;
  try {
    worker_ = std::jthread([this](std::stop_token stop) { runSaves(stop); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void NetworkMetrics::saveDelayed(const std::stop_source& deferred) {
  MutexLock file(fileMutex_);
  std::string text;
  {
    MutexLock lock(mutex_);
    if (!(deferredSave_ && deferredSave_->second == deferred)) return;
    deferredSave_.reset();
    try {
      text = json::write(snapshotLocked().toJson());
    } catch (const std::exception&) {
      return;  // nothing written; the next save tries again
    }
    lastSaved_ = clock_.wallSeconds();
  }
  writeLocked(text);
}

void NetworkMetrics::write(const std::string& text) {
  MutexLock file(fileMutex_);
  writeLocked(text);
}

void NetworkMetrics::writeLocked(const std::string& text) {
  try {
    // The metrics file is private like every state file: readers refuse a wider one. Atomic,
    // never flushed: it only shows activity, is written anew about once a second while requests
    // run (a long poll ending is one), and a new process overwrites it at its first save, so a
    // crash loses nothing that a flush of the file and its folder at every save would keep.
    PrivateFiles(files_).replace(*destination_, bytesOf(text), PrivateFiles::Durability::atomic,
                                 0600);
  } catch (const std::exception&) {
    // A metrics file that cannot be written is no reason to fail a request.
  }
}

void NetworkMetrics::runSaves(std::stop_token stop) {
  for (;;) {
    std::optional<std::string> due;
    std::pair<double, std::stop_source> pending;
    {
      MutexLock lock(mutex_);
      if (!lock.wait(savesChanged_, stop, [&]() REQUIRES(mutex_) {
            return dueText_.has_value() || deferredSave_.has_value();
          })) {
        return;
      }
      if (dueText_) {
        due.swap(dueText_);
      } else {
        pending = *deferredSave_;
      }
    }
    if (due) {
      write(*due);
      continue;
    }
    try {
      clock_.sleepFor(pending.first, pending.second.get_token());
    } catch (const Cancelled&) {
      // Replaced by a due save; wait for the next one.
      if (stop.stop_requested()) return;
      continue;
    }
    if (stop.stop_requested()) return;
    saveDelayed(pending.second);
  }
}

}  // namespace kessa
