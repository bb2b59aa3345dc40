#include "platform/HeapRetention.h"

#include <malloc.h>

namespace kessa {

void HeapRetention::keep() {
  // Setting either turns off the allocator's own adjustment of both, so both are set.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestFromHeap));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptBytes));
}

void HeapRetention::giveBack() { malloc_trim(0); }

}  // namespace kessa
