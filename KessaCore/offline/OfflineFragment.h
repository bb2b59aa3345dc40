// One verified content block of a kept file, handed to a reader. Immutable value.
#pragma once

#include <cstdint>

#include "platform/Bytes.h"

namespace kessa {

struct OfflineFragment {
  std::int64_t offset = 0;  // file offset of the block's first byte: a multiple of the block size
  Bytes bytes;              // the whole block: a full block, or the file's tail for the last one

  friend bool operator==(const OfflineFragment&, const OfflineFragment&) = default;
};

}  // namespace kessa
