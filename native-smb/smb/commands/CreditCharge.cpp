/*
 * Works out how many bytes a request moves, from its body size and its command's length fields,
 * and compares the credits they need with the header's charge.
 */
#include "native-smb/smb/commands/CreditCharge.h"

#include <algorithm>

#include "native-smb/smb/wire/Command.h"
#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {

namespace {

constexpr std::uint64_t kCreditBytes = 65536;

// The 32-bit field at `offset` when the body reaches past it, else 0.
std::uint32_t fieldOr0(kessa::ByteView body, std::size_t offset, std::size_t needed) {
  // A body that ends before the field counts as 0, so nothing past its end is read.
  return body.size() >= needed ? loadLittle<std::uint32_t>(body, offset) : 0;
}

std::uint64_t payloadOf(const Header& header, kessa::ByteView body) {
  std::uint64_t payload = static_cast<std::uint32_t>(body.size());
  switch (static_cast<Command>(header.command)) {
    case Command::kRead:
      return std::max<std::uint64_t>(payload, fieldOr0(body, 4, 8));
    case Command::kWrite:
      // Only the declared length counts: with the 48 fixed bytes added, a write of 65,536 bytes
      // would need two credits instead of one.
      return fieldOr0(body, 4, 8);
    case Command::kIoctl:
      return std::max<std::uint64_t>({payload, fieldOr0(body, 32, 36), fieldOr0(body, 44, 48)});
    case Command::kQueryDirectory:
      return std::max<std::uint64_t>(payload, fieldOr0(body, 28, 32));
    case Command::kChangeNotify:
    case Command::kQueryInfo:
      return std::max<std::uint64_t>(payload, fieldOr0(body, 4, 8));
    default:
      return payload;
  }
}

}  // namespace

bool creditChargeTooLow(const Header& header, kessa::ByteView body) {
  const std::uint64_t payload = payloadOf(header, body);
  if (header.creditCharge == 0) return payload > kCreditBytes;
  // Rounds up: 65,536 bytes need 1 credit, 65,537 need 2. Zero is handled apart because payload -
  // 1 would wrap around.
  const std::uint64_t needed = payload == 0 ? 1 : 1 + (payload - 1) / kCreditBytes;
  return header.creditCharge < needed;
}

}  // namespace smb
