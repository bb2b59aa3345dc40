// Writes an NDR stub (the transfer syntax of the srvsvc pipe) in little-endian order. One writer
// builds one stub; not shared between threads.
#pragma once

#include <cstdint>

#include "platform/Bytes.h"

namespace smb {

class NdrWriter {
 public:
  // Appends one 32-bit value.
  void u32(std::uint32_t value);

  // Appends one conformant varying string of the UTF-16LE `units` (an even number of bytes):
  // with c = the code units + 1, max count c, offset 0, actual count c, the units, a zero
  // terminator unit, then zero bytes until the stub's length is a multiple of 4.
  void str(kessa::ByteView units);

  const kessa::Bytes& bytes() const { return bytes_; }

 private:
  kessa::Bytes bytes_;
};

}  // namespace smb
