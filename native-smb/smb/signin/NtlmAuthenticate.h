// A client's NTLM AUTHENTICATE message (the third message of the exchange), parsed from outside
// bytes. A plain value.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/Bytes.h"

namespace smb {

struct NtlmAuthenticate {
  // Not an AUTHENTICATE message: every text begins with "smb: not an NTLM message".
  class NotNtlm : public std::runtime_error {
   public:
    explicit NotNtlm(const std::string& detail = {})
        : std::runtime_error(detail.empty() ? "smb: not an NTLM message"
                                            : "smb: not an NTLM message: " + detail) {}
  };

  std::string domain;
  std::string user;
  std::string workstation;
  kessa::Bytes ntResponse;
  kessa::Bytes lmResponse;
  kessa::Bytes sessionKeyEncrypted;
  std::uint32_t flags = 0;

  // Throws NotNtlm for fewer than 64 bytes, a missing signature, another message type, or a
  // field that runs past the end. MaxLen, Version and MIC are not read.
  static NtlmAuthenticate parse(kessa::ByteView message);
};

}  // namespace smb
