/*
 * Remembers, per key, the time until which it counts as blocked, on the caller's clock; mark drops
 * lapsed entries first.
 */
#include "VarnexKessa/previews/BackoffMarks.h"

#include <algorithm>

namespace varnex {

bool BackoffMarks::blocked(const std::string& key, double now) const {
  const auto found = until_.find(key);
  return found != until_.end() && found->second > now;
}

void BackoffMarks::mark(const std::string& key, double now) {
  std::erase_if(until_, [now](const auto& mark) { return mark.second <= now; });
  // A key marked again only overwrites its entry and pushes out no other.
  if (until_.size() >= kLimit && !until_.contains(key)) {
    const auto earliest = std::min_element(
        until_.begin(), until_.end(),
        [](const auto& left, const auto& right) { return left.second < right.second; });
    until_.erase(earliest);
  }
  until_[key] = now + kSeconds;
}

}  // namespace varnex
