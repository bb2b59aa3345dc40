// How much freed heap memory this process keeps for reuse. The read road hands out fresh buffers
// of about a mebibyte per range and frees them as the memory cache turns over; by default the
// allocator maps and unmaps each such buffer, or trims the heap once a few of them are free, so
// every read pays a page fault for each 4 KiB it touches (more than copying the bytes costs).
// Keeping a bounded amount lets the next buffers reuse those pages; memory pressure gives it back.
//
// Process-wide allocator settings: call keep() once at the start of a program, before its
// threads; giveBack() is safe from any thread.
#pragma once

#include <cstddef>

namespace kessa {

class HeapRetention {
 public:
  // Freed memory kept at the most: as much as the memory caches of all processes of one support
  // folder may hold together, so turning a full cache over never reaches the system.
  static constexpr std::size_t kKeptBytes = std::size_t{64} << 20;
  // Blocks up to this size come from the heap (and are reused); larger ones are mapped alone.
  static constexpr std::size_t kLargestFromHeap = std::size_t{32} << 20;

  // Sets the allocator to keep up to kKeptBytes of freed memory and to serve blocks up to
  // kLargestFromHeap from the heap. Without effect where another allocator (a sanitizer's) runs.
  static void keep();

  // Returns every whole free page the allocator holds to the system.
  static void giveBack();
};

}  // namespace kessa
