// The 16-byte id of an open file or pipe: bytes 0 to 7 the connection's file counter
// (little-endian, from 1), bytes 8 to 11 the TreeId of the CREATE, bytes 12 to 15 zero. Sixteen
// 0xFF bytes in a request stand for the file opened last on the connection.
#pragma once

#include <array>
#include <cstdint>

namespace smb {

using FileId = std::array<std::uint8_t, 16>;

inline constexpr FileId kLastOpenedFileId = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace smb
