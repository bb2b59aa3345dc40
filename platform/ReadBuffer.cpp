/*
 * Fills an uninitialised array by repeated reads, with `size_` marking how much of it holds real
 * bytes.
 */
#include "platform/ReadBuffer.h"

#include <algorithm>
#include <cstring>

namespace kessa {

ReadBuffer::ReadBuffer(std::size_t capacity)
    : data_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

std::size_t ReadBuffer::fill(FileSystem& files, int fd, std::int64_t offset) {
  std::size_t added = 0;
  while (size_ < capacity_) {
    const std::size_t count = files.read(fd, std::span(data_.get() + size_, capacity_ - size_),
                                         offset + static_cast<std::int64_t>(added));
    if (count == 0) break;
    // Counted after each read, so a later read that throws loses nothing already stored.
    size_ += count;
    added += count;
  }
  return added;
}

void ReadBuffer::grow(std::size_t capacity) {
  // A smaller request trims spare room but keeps the bytes read: 100 read and 40 asked gives 100.
  capacity = std::max(capacity, size_);
  if (capacity == capacity_) return;
  auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (size_ > 0) std::memcpy(larger.get(), data_.get(), size_);
  data_ = std::move(larger);
  capacity_ = capacity;
}

}  // namespace kessa
