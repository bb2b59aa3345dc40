// NetrShareEnum (operation 15 of srvsvc), the one remote call the server answers: the info
// level of a request stub and the reply stub listing shares at levels 0 and 1. Stateless; safe
// for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"

namespace smb {

class ShareEnum {
 public:
  static constexpr std::uint16_t kOperation = 15;

  // Share types as listings report them; on the wire, never change.
  static constexpr std::uint32_t kDiskTree = 0;
  static constexpr std::uint32_t kSpecialIpc = 0x80000003;  // STYPE_IPC | STYPE_SPECIAL

  // The return value of a listing at an unknown level (ERROR_INVALID_LEVEL).
  static constexpr std::uint32_t kInvalidLevel = 124;

  // One row of a listing.
  struct Entry {
    std::string name;
    std::string comment;
    std::uint32_t kind = kDiskTree;
  };

  // The info level of a request stub, after the ServerName pointer: at offset 4 for a null
  // referent, else past the conformant varying string (actual count at offset 12, its units
  // from offset 16) aligned to 4. None when the stub is too short for it or the count runs past
  // the stub.
  static std::optional<std::uint32_t> level(kessa::ByteView stub);

  // The reply stub: at level 0 or 1 the container of `entries` (level 0 names; level 1 names,
  // types and comments), TotalEntries, a null resume handle and return value 0; at any other
  // level an empty container and the return value kInvalidLevel (24 bytes).
  static kessa::Bytes stub(std::uint32_t level, const std::vector<Entry>& entries);
};

}  // namespace smb
