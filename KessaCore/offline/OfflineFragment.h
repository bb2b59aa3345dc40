// One verified content block of a kept file, handed to a reader. Immutable value; its bytes are
// shared, without a copy, with the buffer they were read into.
#pragma once

#include <cstdint>

#include "platform/SharedBytes.h"

namespace kessa {

struct OfflineFragment {
  std::int64_t offset = 0;  // file offset of the block's first byte: a multiple of the block size
  SharedBytes bytes;        // the whole block: a full block, or the file's tail for the last one
};

}  // namespace kessa
