// The one bounds-checked view through which outside bytes are read: every field access is
// checked against the end of the message, and a field that would run past it throws
// ProtocolError instead of reading beyond. Handlers see bodies whose fixed part the command
// table has already measured, so a throw from here means a defect, never an overread. Holds a
// view: the bytes must outlive it. Immutable; safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Bytes.h"

namespace smb {

class WireReader {
 public:
  explicit WireReader(kessa::ByteView bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  kessa::ByteView bytes() const { return bytes_; }

  // True when `length` bytes starting at `offset` lie inside the message (no overflow).
  bool holds(std::uint64_t offset, std::uint64_t length) const;

  std::uint8_t u8(std::size_t offset) const;
  std::uint16_t u16(std::size_t offset) const;
  std::uint32_t u32(std::size_t offset) const;
  std::uint64_t u64(std::size_t offset) const;
  // `length` bytes at `offset`, as a view into the message.
  kessa::ByteView slice(std::size_t offset, std::size_t length) const;

 private:
  void require(std::size_t offset, std::size_t length) const;

  kessa::ByteView bytes_;
};

}  // namespace smb
