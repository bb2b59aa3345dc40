// The 16-byte id of an open file or pipe: bytes 0 to 7 the connection's file counter
// (little-endian, from 1), bytes 8 to 11 the TreeId of the CREATE, bytes 12 to 15 zero. Sixteen
// 0xFF bytes in a request stand for the file opened last on the connection.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "native-smb/smb/wire/WireReader.h"

namespace smb {

using FileId = std::array<std::uint8_t, 16>;

inline constexpr FileId kLastOpenedFileId = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The 16-byte file id at `offset` of a request body. Throws ProtocolError when it runs past the
// body (the command table's fixed sizes keep that from happening).
inline FileId fileIdAt(const WireReader& body, std::size_t offset) {
  FileId id{};
  const kessa::ByteView bytes = body.slice(offset, id.size());
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

}  // namespace smb
