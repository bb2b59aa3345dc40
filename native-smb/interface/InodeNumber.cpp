/*
 * Folds the first 16 hex digits of a text's digest into a nonzero number.
 */
#include "native-smb/interface/InodeNumber.h"

#include "platform/HexDigits.h"
#include "platform/Sha256.h"

namespace served {

std::uint64_t InodeNumber::of(std::string_view text) {
  const std::string digest = kessa::Sha256::hex(text);
  std::uint64_t number = 0;
  // Byte 7 enters first and ends up highest: a digest starting 01 02, then six zero bytes, gives
  // 0x0201.
  for (int byte = 7; byte >= 0; --byte) {
    const int high = kessa::hexDigitValue(digest[2 * byte]);
    const int low = kessa::hexDigitValue(digest[2 * byte + 1]);
    number = (number << 8) | static_cast<std::uint64_t>(high * 16 + low);
  }
  return number == 0 ? 1 : number;
}

}  // namespace served
