// How far one import has come, as its last checkpoint says: content bytes and files done out of
// the source's totals, the item being worked on, and whether the import is scanned, published or
// removed. Stored inside import jobs and checkpoints. Immutable value.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Json.h"

namespace kessa {

struct ImportProgress {
  std::int64_t bytes = 0;  // content bytes the service acknowledged
  std::int64_t totalBytes = 0;
  std::int64_t files = 0;  // files whose content is completely sent
  std::int64_t totalFiles = 0;
  std::string currentName{};  // last path component of the item being worked on
  bool prepared = false;      // the source is scanned and the totals known
  bool complete = false;      // published
  bool cancelled = false;     // the unfinished upload is removed

  // The share of content done, 1 when complete; an unfinished import stays at 0.99 at most.
  double fraction() const;

  friend bool operator==(const ImportProgress&, const ImportProgress&) = default;

  // All eight keys are required; throws DecodingError otherwise.
  static ImportProgress fromJson(const Json& object);
  Json toJson() const;
};

// The share of `bytes` in `progress`'s total as fraction() computes it.
double importFraction(const ImportProgress& progress, std::int64_t bytes);

}  // namespace kessa
