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

  // Whether the two ranges share a byte: sums wrap in unsigned 64-bit arithmetic, as clients'
  // ranges are taken unvalidated; a range of length 0 never overlaps.
  bool overlaps(std::uint64_t otherOffset, std::uint64_t otherLength) const {
    return length != 0 && otherLength != 0 && offset < otherOffset + otherLength &&
           otherOffset < offset + length;
  }
};

}  // namespace smb
