/*
 * Each accessor calls require before it touches bytes_, and require throws when holds says no, so
 * the loads and subspan behind it need no checks of their own.
 */
#include "native-smb/smb/wire/WireReader.h"

#include <string>

#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/ProtocolError.h"

namespace smb {

bool WireReader::holds(std::uint64_t offset, std::uint64_t length) const {
  // Compares with the room left because offset + length could wrap around. In a 64-byte message,
  // offset 60 leaves 4 bytes, so length 8 fails; offset 64 with length 0 passes.
  return offset <= bytes_.size() && length <= bytes_.size() - offset;
}

void WireReader::require(std::size_t offset, std::size_t length) const {
  if (!holds(offset, length)) {
    throw ProtocolError("smb: a field of " + std::to_string(length) + " bytes at " +
                        std::to_string(offset) + " runs past the end of a " +
                        std::to_string(bytes_.size()) + "-byte message");
  }
}

std::uint8_t WireReader::u8(std::size_t offset) const {
  require(offset, 1);
  return bytes_[offset];
}

std::uint16_t WireReader::u16(std::size_t offset) const {
  require(offset, 2);
  return loadLittle<std::uint16_t>(bytes_, offset);
}

std::uint32_t WireReader::u32(std::size_t offset) const {
  require(offset, 4);
  return loadLittle<std::uint32_t>(bytes_, offset);
}

std::uint64_t WireReader::u64(std::size_t offset) const {
  require(offset, 8);
  return loadLittle<std::uint64_t>(bytes_, offset);
}

kessa::ByteView WireReader::slice(std::size_t offset, std::size_t length) const {
  require(offset, length);
  return bytes_.subspan(offset, length);
}

}  // namespace smb
