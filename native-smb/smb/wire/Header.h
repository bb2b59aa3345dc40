// The 64-byte SMB2 header (docs/smb-server.md): its layout, the flags the server reads and
// writes, and the parse of a request's header. Plain values; safe to share.
//
// Layout (little-endian): 0 ProtocolId FE 'S' 'M' 'B', 4 StructureSize 64, 6 CreditCharge,
// 8 Status, 12 Command, 14 CreditRequest/CreditResponse, 16 Flags, 20 NextCommand, 24 MessageId,
// 32 Reserved+TreeId (or AsyncId in the asynchronous form), 40 SessionId, 48 Signature (16).
#pragma once

#include <cstddef>
#include <cstdint>

#include "native-smb/smb/wire/Command.h"
#include "platform/Bytes.h"

namespace smb {

inline constexpr std::size_t kHeaderLength = 64;

// Header offsets that are patched in place (signing, chaining, async replies).
inline constexpr std::size_t kStatusOffset = 8;
inline constexpr std::size_t kCreditOffset = 14;
inline constexpr std::size_t kFlagsOffset = 16;
inline constexpr std::size_t kNextCommandOffset = 20;
inline constexpr std::size_t kAsyncIdOffset = 32;
inline constexpr std::size_t kTreeIdOffset = 36;
inline constexpr std::size_t kSessionIdOffset = 40;
inline constexpr std::size_t kSignatureOffset = 48;
inline constexpr std::size_t kSignatureLength = 16;

inline constexpr std::uint32_t kFlagServerToRedir = 0x1;
inline constexpr std::uint32_t kFlagAsyncCommand = 0x2;
inline constexpr std::uint32_t kFlagRelatedOperations = 0x4;
inline constexpr std::uint32_t kFlagSigned = 0x8;

// True when `message` begins with the SMB1 protocol id FF 'S' 'M' 'B'.
bool isSmb1(kessa::ByteView message);

struct Header {
  std::uint16_t creditCharge = 0;
  std::uint32_t status = 0;
  std::uint16_t command = 0;  // a Command value, or an unknown code
  std::uint16_t credits = 0;  // CreditRequest
  std::uint32_t flags = 0;
  std::uint32_t nextCommand = 0;
  std::uint64_t messageId = 0;
  std::uint32_t treeId = 0;
  std::uint64_t sessionId = 0;
  std::uint64_t asyncId = 0;  // bytes 32 to 39, whatever the form

  bool has(std::uint32_t flag) const { return (flags & flag) != 0; }

  // The header at the start of `message`. Throws ProtocolError for fewer than 64 bytes, a wrong
  // protocol id or a StructureSize other than 64.
  static Header parse(kessa::ByteView message);
};

}  // namespace smb
