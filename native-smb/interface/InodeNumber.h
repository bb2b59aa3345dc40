// The SMB file id number of a file whose file system names it by an opaque text (the journal
// host's inode text): stable for the same text across runs, and never 0, since clients that key
// files on (device, inode) would take every file reporting 0 for one and the same file.
// Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <string_view>

namespace served {

class InodeNumber {
 public:
  // The first 8 bytes of the SHA-256 of `text`, little-endian, with 0 replaced by 1. Distinct
  // texts collide only by chance (about one in 2^64 per pair).
  static std::uint64_t of(std::string_view text);
};

}  // namespace served
