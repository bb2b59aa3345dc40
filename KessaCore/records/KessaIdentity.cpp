#include "KessaCore/records/KessaIdentity.h"

#include <string>

#include "platform/HexDigits.h"

namespace kessa {

std::optional<Uuid> KessaIdentity::uuid(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  // Any byte of a non-ASCII character fails the digit test below, so counting bytes here gives
  // the same answer as counting characters.
  if (digits.size() != 32) return std::nullopt;
  for (char c : digits) {
    if (hexDigitValue(c) < 0) return std::nullopt;
  }
  return Uuid::parse(digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) +
                     "-" + digits.substr(16, 4) + "-" + digits.substr(20));
}

}  // namespace kessa
