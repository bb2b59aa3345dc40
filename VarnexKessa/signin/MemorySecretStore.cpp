/*
 * Holds secrets in a map keyed by the (service, account) pair. Each method holds the mutex for its
 * whole body, and the three store operations test the injected failure before touching the map, so
 * a call that throws changes nothing.
 */
#include "VarnexKessa/signin/MemorySecretStore.h"

#include "KessaCore/records/KessaFailure.h"

namespace varnex {

using kessa::MutexLock;

std::optional<std::string> MemorySecretStore::find(std::string_view service,
                                                   std::string_view account) {
  MutexLock lock(mutex_);
  throwIfFailing();
  auto item = items_.find({std::string(service), std::string(account)});
  if (item == items_.end()) return std::nullopt;
  return item->second;
}

void MemorySecretStore::store(std::string_view service, std::string_view account,
                              std::string_view /*label*/, std::string_view secret) {
  MutexLock lock(mutex_);
  throwIfFailing();
  // Adds the item or overwrites its secret; the label is dropped.
  items_[{std::string(service), std::string(account)}] = std::string(secret);
}

void MemorySecretStore::remove(std::string_view service, std::string_view account) {
  MutexLock lock(mutex_);
  throwIfFailing();
  items_.erase({std::string(service), std::string(account)});
}

void MemorySecretStore::failWith(std::optional<std::string> message) {
  MutexLock lock(mutex_);
  failure_ = std::move(message);
}

// Does not test the failure, so the items can still be counted while the other calls throw.
std::size_t MemorySecretStore::size() const {
  MutexLock lock(mutex_);
  return items_.size();
}

void MemorySecretStore::throwIfFailing() const {
  if (failure_) throw kessa::KessaFailure(kessa::KessaFailure::kUnavailable, *failure_);
}

}  // namespace varnex
