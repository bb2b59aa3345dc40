// One byte range of one file version: the key under which both range caches and the read road
// name bytes. Immutable value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/HashCombine.h"

namespace kessa {

struct RangeKey {
  std::string drive;    // the drive id
  std::string version;  // the file version id, as the service gives it
  std::int64_t offset = 0;
  std::int64_t length = 0;

  friend bool operator==(const RangeKey&, const RangeKey&) = default;
};

}  // namespace kessa

template <>
struct std::hash<kessa::RangeKey> {
  std::size_t operator()(const kessa::RangeKey& key) const noexcept {
    std::size_t seed = 0;
    kessa::hashCombine(seed, key.drive);
    kessa::hashCombine(seed, key.version);
    kessa::hashCombine(seed, key.offset);
    kessa::hashCombine(seed, key.length);
    return seed;
  }
};
