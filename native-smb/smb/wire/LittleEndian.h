// Little-endian integers in byte buffers, as every SMB, NTLM and RPC field is laid out. The
// loads and stores take offsets the caller has already checked (WireReader checks them for
// outside input); the appends grow the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Bytes.h"

namespace smb {

template <class Integer>
Integer loadLittle(kessa::ByteView bytes, std::size_t offset) {
  Integer value = 0;
  for (std::size_t i = 0; i < sizeof(Integer); ++i) {
    value |= static_cast<Integer>(static_cast<Integer>(bytes[offset + i]) << (8 * i));
  }
  return value;
}

template <class Integer>
void storeLittle(kessa::Bytes& bytes, std::size_t offset, Integer value) {
  for (std::size_t i = 0; i < sizeof(Integer); ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
}

template <class Integer>
void appendLittle(kessa::Bytes& bytes, Integer value) {
  const std::size_t offset = bytes.size();
  bytes.resize(offset + sizeof(Integer));
  storeLittle(bytes, offset, value);
}

inline void appendBytes(kessa::Bytes& bytes, kessa::ByteView more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
}

}  // namespace smb
