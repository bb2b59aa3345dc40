/*
 * Caches node attributes under one mutex and uses a change counter to keep out stale replies. A
 * caller takes mark(), sends its request, then hands back the reply with that mark; it is stored
 * only if the counter has not moved. The counter covers the whole table, so a change to one node
 * also voids replies in flight for others.
 */
#include "native-smb/fuse/KnownAttributes.h"

#include <algorithm>

namespace fusefront {

KnownAttributes::Mark KnownAttributes::mark() const {
  kessa::MutexLock lock(mutex_);
  return changes_;
}

void KnownAttributes::learn(std::uint64_t node, const served::Stat& stat, Mark mark) {
  kessa::MutexLock lock(mutex_);
  if (mark == changes_) keep(node, stat);
}

void KnownAttributes::changedTo(std::uint64_t node, const served::Stat& stat, Mark mark) {
  kessa::MutexLock lock(mutex_);
  // Compared before the increment below, which would otherwise make this change's own mark look
  // outdated.
  const bool alone = mark == changes_;
  ++changes_;
  entries_.erase(node);
  if (alone) keep(node, stat);
}

void KnownAttributes::keep(std::uint64_t node, const served::Stat& stat) {
  const double now = clock_.monotonicSeconds();
  entries_.insert_or_assign(node, Entry{stat, now});
  if (entries_.size() < sweepAt_) return;
  std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.learnt >= seconds_; });
  // Doubling the survivors spreads the cost of full scans over many inserts: 3000 left set the
  // next sweep at 6000, 100 left set it at 1024.
  sweepAt_ = std::max(kFirstSweep, 2 * entries_.size());
}

std::optional<served::Stat> KnownAttributes::known(std::uint64_t node) const {
  kessa::MutexLock lock(mutex_);
  const auto found = entries_.find(node);
  if (found == entries_.end() || clock_.monotonicSeconds() - found->second.learnt >= seconds_) {
    return std::nullopt;
  }
  return found->second.stat;
}

void KnownAttributes::changed(std::uint64_t node) {
  kessa::MutexLock lock(mutex_);
  ++changes_;
  entries_.erase(node);
}

void KnownAttributes::changedEverywhere() {
  kessa::MutexLock lock(mutex_);
  ++changes_;
  entries_.clear();
}

std::size_t KnownAttributes::entriesForTesting() const {
  kessa::MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace fusefront
