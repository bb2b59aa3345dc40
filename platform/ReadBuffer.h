// Room for bytes about to be read from a file, allocated without being zero-filled: the read
// overwrites them, and only the bytes actually read are ever seen (a short read leaves the
// buffer that much shorter). Move-only; not safe for concurrent change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/Bytes.h"
#include "platform/FileSystem.h"

namespace kessa {

class ReadBuffer {
 public:
  ReadBuffer() = default;
  // Room for `capacity` bytes, none of them read yet.
  explicit ReadBuffer(std::size_t capacity);

  // Reads from `fd` at `offset` (the end of what was read so far lies there) through `files`
  // until the room is full or the file ends; returns how many bytes this call added. Throws what
  // `files` throws, keeping what was read before.
  std::size_t fill(FileSystem& files, int fd, std::int64_t offset);
  // More room, `capacity` in all (never less than what was read), keeping the bytes read.
  void grow(std::size_t capacity);

  // The bytes read, and nothing of the room beyond them.
  ByteView view() const { return {data_.get(), size_}; }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool full() const { return size_ == capacity_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kessa
