/*
 * Keeps decoded nodes in one map under one mutex, copying them in and out.
 */
#include "KessaCore/namespace/VerifiedNodes.h"

namespace kessa {

std::optional<VerifiedNodes::Decoded> VerifiedNodes::find(const std::string& digest,
                                                          const Bytes& record) const {
  MutexLock lock(mutex_);
  const auto found = kept_.find(digest);
  if (found == kept_.end() || found->second.record != record) return std::nullopt;
  return found->second.decoded;
}

void VerifiedNodes::keep(const std::string& digest, const Bytes& record, const Decoded& decoded) {
  MutexLock lock(mutex_);
  // Replacing a kept digest does not grow the map, so only a new digest clears a full one.
  if (kept_.size() >= most_ && kept_.count(digest) == 0) kept_.clear();
  kept_.insert_or_assign(digest, Kept{record, decoded});
}

}  // namespace kessa
