// Hexadecimal test vectors as bytes and back.
#pragma once

#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/Sha256.h"

namespace smb::testing {

// The bytes of `text`, two digits per byte; spaces are skipped.
inline kessa::Bytes hex(std::string_view text) {
  kessa::Bytes out;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

inline std::string hexOf(kessa::ByteView bytes) { return kessa::lowercaseHex(bytes); }

}  // namespace smb::testing
