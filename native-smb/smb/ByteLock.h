// One byte-range lock held on a share: the handle's path, the range, shared or exclusive, and
// the handle that owns it. A plain value.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "native-smb/smb/wire/FileId.h"

namespace smb {

// The handle that holds a lock. File ids are made per connection, so the first file of every
// connection has the same id: the connection's serial number keeps their locks apart.
struct LockOwner {
  std::uint64_t connection = 0;  // Connection::serial()
  FileId file{};

  friend bool operator==(const LockOwner&, const LockOwner&) = default;
};

struct ByteLock {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool exclusive = false;
  LockOwner owner;

  // Whether a range of `length` bytes at `offset` ends within the 64-bit space (it may end
  // exactly at 2^64); locks that do not are refused before they are stored.
  static bool fits(std::uint64_t offset, std::uint64_t length) {
    return length == 0 || length - 1 <= kLastByte - offset;
  }

  // Whether the two ranges share a byte; a range of length 0 never overlaps. A range that runs
  // past 2^64 (a READ or WRITE taken as sent) counts as ending there.
  bool overlaps(std::uint64_t otherOffset, std::uint64_t otherLength) const {
    return length != 0 && otherLength != 0 && offset <= lastOf(otherOffset, otherLength) &&
           otherOffset <= lastOf(offset, length);
  }

 private:
  static constexpr std::uint64_t kLastByte = ~std::uint64_t{0};
  // The last byte of a non-empty range, at most the last of the 64-bit space.
  static std::uint64_t lastOf(std::uint64_t from, std::uint64_t count) {
    return count - 1 <= kLastByte - from ? from + (count - 1) : kLastByte;
  }
};

}  // namespace smb
