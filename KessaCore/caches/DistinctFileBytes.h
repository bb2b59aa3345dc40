// The disk use of a set of files: allocated blocks × 512 of each regular file, counted once per
// device and inode however many names it has, so hard-linked ranges are not paid twice. One
// owner; not for concurrent use.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "platform/FileFacts.h"

namespace kessa {

class DistinctFileBytes {
 public:
  // Counts the file that `facts` describe when it is a regular file not counted before.
  void add(const FileFacts& facts);
  // The bytes counted so far.
  std::int64_t total() const { return total_; }

 private:
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
  std::int64_t total_ = 0;
};

}  // namespace kessa
