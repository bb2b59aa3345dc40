// What the server knows of one user: the password, or the NT hash in its place. A plain value.
#pragma once

#include <string>

#include "native-smb/smb/signin/Crypto.h"
#include "native-smb/smb/wire/Utf16.h"
#include "platform/Bytes.h"

namespace smb {

struct Credential {
  std::string password;
  kessa::Bytes ntHash;  // empty unless given in place of the password

  // The NTLM key: the NT hash when given, else MD4 of the UTF-16LE password.
  kessa::Bytes key() const { return ntHash.empty() ? Crypto::md4(utf16le(password)) : ntHash; }
};

}  // namespace smb
