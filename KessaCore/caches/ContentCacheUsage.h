// What the caches hold, as the settings window shows it. Immutable value.
#pragma once

#include <cstdint>

namespace kessa {

struct ContentCacheUsage {
  std::int64_t bytes = 0;         // held by cached ranges
  std::int64_t ranges = 0;        // range files
  std::int64_t drives = 0;        // drive folders holding at least one range file
  std::int64_t previewBytes = 0;  // held by cached previews; 0 in the per-drive layout
  std::int64_t previews = 0;      // cached previews; 0 in the per-drive layout

  friend bool operator==(const ContentCacheUsage&, const ContentCacheUsage&) = default;
};

}  // namespace kessa
