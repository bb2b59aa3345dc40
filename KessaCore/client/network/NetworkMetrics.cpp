/*
 * Counts requests, bytes and read ranges as they happen and, when a destination is given, keeps
 * the counters there as JSON. A request runs from begin() through sent() reports to finish(), tied
 * together by the id that begin() returns. The counters, the bytes in flight and the pending save
 * share mutex_, while fileMutex_ orders the writes. Progress saves are spaced out: one that comes
 * too early is left to a worker thread.
 */
#include "KessaCore/client/network/NetworkMetrics.h"

#include "platform/AtomicFile.h"
#include "platform/Cancelled.h"

namespace kessa {

// Each key is required, so an object lacking one is refused whole instead of loading with zero
// counters.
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

NetworkMetrics::NetworkMetrics(std::optional<std::filesystem::path> destination, const Clock& clock)
    : destination_(std::move(destination)), clock_(clock) {
  state_.started = clock_.wallSeconds();
  state_.updated = state_.started;
}

NetworkMetrics::~NetworkMetrics() {
  // Declared outside the lock so that the join at the end of the destructor runs without mutex_,
  // which the worker needs to leave its wait or its save.
  std::jthread worker;
  {
    MutexLock lock(mutex_);
    // The worker sleeps on this source's token and not on its own, so without this request the
    // join could last until the delay runs out.
    if (deferredSave_) deferredSave_->second.request_stop();
    deferredSave_.reset();
    worker = std::move(worker_);
  }
  // The jthread asks the worker to stop and joins it; a pending delayed save does nothing.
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
  Save action = Save::none;
  {
    MutexLock lock(mutex_);
    auto found = sending_.find(id);
    if (found == sending_.end()) return;
    // Reports count as running totals, so the highest stands: 100, 300, then a late 200 leaves
    // 300.
    found->second = std::max(found->second, bytes);
    state_.updated = clock_.wallSeconds();
    action = saveWhenDue();
  }
  if (action == Save::now) save();
}

void NetworkMetrics::finish(const Uuid& id, std::int64_t sent, std::int64_t bytes, double seconds,
                            bool failed) {
  Save action = Save::none;
  {
    MutexLock lock(mutex_);
    auto found = sending_.find(id);
    if (found == sending_.end()) return;
    // The larger figure wins: 300 reported on the way and 250 at the end add 300. Erasing the id
    // keeps snapshotLocked() from counting them twice and makes a second finish() do nothing.
    state_.sentBytes += std::max(sent, found->second);
    sending_.erase(found);
    --state_.active;
    state_.receivedBytes += bytes;
    state_.requestSeconds += seconds;
    if (failed) ++state_.failures;
    state_.updated = clock_.wallSeconds();
    // With nothing left in flight there may be no later report to trigger a save, so this one
    // ignores the interval.
    action = state_.active == 0 ? Save::now : saveWhenDue();
  }
  if (action == Save::now) save();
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
  // sentBytes in state_ holds finished requests only; the bytes of running ones are added to the
  // copy.
  for (const auto& [id, bytes] : sending_) copy.sentBytes += bytes;
  return copy;
}

bool NetworkMetrics::savePendingForTesting() const {
  MutexLock lock(mutex_);
  return deferredSave_.has_value();
}

NetworkMetrics::Save NetworkMetrics::saveWhenDue() {
  if (!destination_) return Save::none;
  // With an interval of 5, a last save at 100 and a clock at 102, the delay is 3; from 105 on the
  // save is due at once.
  const double delay = lastSaved_ + kSaveInterval - clock_.wallSeconds();
  if (delay <= 0) return Save::now;
  // A pending delayed save will write the newer counters too.
  if (deferredSave_) return Save::scheduled;
  // The new stop source also serves as this save's identity, by which save() tells it from a later
  // one.
  deferredSave_.emplace(delay, std::stop_source());
  if (!worker_.joinable()) {
    try {
      worker_ = std::jthread([this](std::stop_token stop) { runDelayedSaves(stop); });
    } catch (const std::system_error&) {
      // Without a worker the counters wait for the next save at once.
    }
  }
  deferredChanged_.notify_all();
  return Save::scheduled;
}

void NetworkMetrics::save(const std::stop_source* deferred) {
  // Taken before mutex_ and held through the write, so an older snapshot cannot overwrite a newer
  // one. Callers must release mutex_ first.
  MutexLock file(fileMutex_);
  std::string text;
  {
    MutexLock lock(mutex_);
    // A delayed save that was replaced or dropped after its sleep ended finds another source here,
    // or none, and writes nothing.
    if (deferred && !(deferredSave_ && deferredSave_->second == *deferred)) return;
    if (deferredSave_) {
      deferredSave_->second.request_stop();
      deferredSave_.reset();
    }
    if (!destination_) return;
    try {
      text = json::write(snapshotLocked().toJson());
    } catch (const std::exception&) {
      return;  // nothing written; the next save tries again
    }
    // Set before the write, so a destination that fails is not tried again on each progress
    // report.
    lastSaved_ = clock_.wallSeconds();
  }
  try {
    // The metrics file is private like every state file: readers refuse a wider one.
    AtomicFile::replace(*destination_, bytesOf(text), 0600);
  } catch (const std::exception&) {
    // A metrics file that cannot be written is no reason to fail a request.
  }
}

void NetworkMetrics::runDelayedSaves(std::stop_token stop) {
  for (;;) {
    std::pair<double, std::stop_source> pending;
    {
      MutexLock lock(mutex_);
      if (!lock.wait(deferredChanged_, stop,
                     [&]() REQUIRES(mutex_) { return deferredSave_.has_value(); })) {
        return;
      }
      // The copy shares its stop state with deferredSave_, so a request made there interrupts the
      // sleep below.
      pending = *deferredSave_;
    }
    try {
      clock_.sleepFor(pending.first, pending.second.get_token());
    } catch (const Cancelled&) {
      // Replaced by a save at once; wait for the next one.
      if (stop.stop_requested()) return;
      continue;
    }
    if (stop.stop_requested()) return;
    save(&pending.second);
  }
}

}  // namespace kessa
