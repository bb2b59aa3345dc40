// A tree connect of a connection: the share it reaches and whether it may write. A plain value.
#pragma once

#include <cstdint>
#include <memory>

#include "native-smb/smb/Share.h"

namespace smb {

// The access a tree grants, as TREE_CONNECT and the access information class report it; on
// the wire, never change.
inline constexpr std::uint32_t kFullAccess = 0x001F01FF;
// FILE_READ_DATA, FILE_READ_EA, FILE_READ_ATTRIBUTES, READ_CONTROL, SYNCHRONIZE.
inline constexpr std::uint32_t kReadOnlyAccess = 0x00120089;

struct TreeConnection {
  std::shared_ptr<Share> share;
  bool readOnly = false;
};

}  // namespace smb
