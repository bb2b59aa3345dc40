// What an import transfer uses of its service connection besides the transport: the network
// policy file it obeys and the range caches that learn the first chunks of each uploaded file.
// The caches must outlive every transfer given them. Immutable value.
#pragma once

#include <filesystem>
#include <optional>

#include "KessaCore/caches/DiskRangeCache.h"
#include "KessaCore/caches/RangeCache.h"

namespace kessa {

struct ImportConnection {
  std::optional<std::filesystem::path> policyPath{};  // none: the balanced policy
  RangeCache* rangeCache = nullptr;                   // none: no previews are kept
  DiskRangeCache* diskCache = nullptr;                // optional
};

}  // namespace kessa
