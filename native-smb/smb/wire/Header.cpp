/*
 * Recognises the protocol by its first four bytes and reads the fixed SMB2 header into plain
 * values. Header::parse checks length, protocol id and structure size before it loads a field;
 * flags, command and ids are passed on as they came, for the caller to judge.
 */
#include "native-smb/smb/wire/Header.h"

#include <algorithm>
#include <array>
#include <string>

#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/ProtocolError.h"

namespace smb {

namespace {
constexpr std::array<std::uint8_t, 4> kSmb2ProtocolId = {0xFE, 'S', 'M', 'B'};
constexpr std::array<std::uint8_t, 4> kSmb1ProtocolId = {0xFF, 'S', 'M', 'B'};
}  // namespace

bool isSmb1(kessa::ByteView message) {
  return message.size() >= 4 &&
         std::equal(kSmb1ProtocolId.begin(), kSmb1ProtocolId.end(), message.begin());
}

Header Header::parse(kessa::ByteView message) {
  // This check has to come first: the loads below do not check their offsets. The last of them
  // ends at byte 48, well within the 64.
  if (message.size() < kHeaderLength) {
    throw ProtocolError("smb: message of " + std::to_string(message.size()) +
                        " bytes is shorter than a header");
  }
  if (!std::equal(kSmb2ProtocolId.begin(), kSmb2ProtocolId.end(), message.begin())) {
    throw ProtocolError("smb: message does not begin with the SMB2 protocol id");
  }
  const auto structureSize = loadLittle<std::uint16_t>(message, 4);
  if (structureSize != kHeaderLength) {
    throw ProtocolError("smb: header says it is " + std::to_string(structureSize) +
                        " bytes, not 64");
  }
  Header header;
  header.creditCharge = loadLittle<std::uint16_t>(message, 6);
  header.status = loadLittle<std::uint32_t>(message, kStatusOffset);
  header.command = loadLittle<std::uint16_t>(message, 12);
  header.credits = loadLittle<std::uint16_t>(message, kCreditOffset);
  header.flags = loadLittle<std::uint32_t>(message, kFlagsOffset);
  header.nextCommand = loadLittle<std::uint32_t>(message, kNextCommandOffset);
  header.messageId = loadLittle<std::uint64_t>(message, 24);
  // Overlaps treeId, which is the upper half of these eight bytes: tree id 5 after a zero reserved
  // field reads as asyncId 0x500000000. Both are filled in, and kFlagAsyncCommand tells which one
  // applies.
  header.asyncId = loadLittle<std::uint64_t>(message, kAsyncIdOffset);
  header.treeId = loadLittle<std::uint32_t>(message, kTreeIdOffset);
  header.sessionId = loadLittle<std::uint64_t>(message, kSessionIdOffset);
  return header;
}

}  // namespace smb
