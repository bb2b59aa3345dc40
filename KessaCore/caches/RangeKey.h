// One byte range of one file version: the key under which both range caches and the read road
// name bytes. Immutable value.
#pragma once

#include <cstdint>
#include <string>

namespace kessa {

struct RangeKey {
  std::string drive;    // the drive id
  std::string version;  // the file version id, as the service gives it
  std::int64_t offset = 0;
  std::int64_t length = 0;

  friend bool operator==(const RangeKey&, const RangeKey&) = default;
};

}  // namespace kessa
