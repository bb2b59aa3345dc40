// The cache folder and limit that the settings window shows and changes. Immutable value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kessa {

struct ContentCacheSettings {
  std::filesystem::path directory;         // the cache folder in use
  std::optional<std::int64_t> limitBytes;  // the user's limit; none means automatic
  std::int64_t effectiveLimitBytes = 0;    // the limit in force: limitBytes, else the automatic one

  friend bool operator==(const ContentCacheSettings&, const ContentCacheSettings&) = default;
};

}  // namespace kessa
