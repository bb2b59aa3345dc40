/*
 * Appends little-endian integers and counted strings to one growing buffer.
 */
#include "native-smb/smb/rpc/NdrWriter.h"

#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {

void NdrWriter::u32(std::uint32_t value) { appendLittle<std::uint32_t>(bytes_, value); }

void NdrWriter::str(kessa::ByteView units) {
  // The count includes the terminating zero: ab gives 3, and from an aligned start 12 + 4 + 2 = 18
  // bytes are padded to 20.
  const auto count = static_cast<std::uint32_t>(units.size() / 2 + 1);
  u32(count);
  u32(0);
  u32(count);
  appendBytes(bytes_, units);
  bytes_.push_back(0);
  bytes_.push_back(0);
  while (bytes_.size() % 4 != 0) bytes_.push_back(0);
}

}  // namespace smb
