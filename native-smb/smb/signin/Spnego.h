// The SPNEGO wrapping of NTLM (RFC 4178 inside the GSS-API framing of RFC 2743): finding the
// NTLM token in a client's security buffer, and the three tokens the server sends. Stateless.
#pragma once

#include "platform/Bytes.h"

namespace smb {

class Spnego {
 public:
  struct Token {
    kessa::Bytes ntlm;
    bool wrapped = false;  // it came inside SPNEGO, so the answers go back inside it
  };

  // The NTLM message in `blob`: the blob itself when it begins with "NTLMSSP\0", else the
  // mechToken or responseToken of a NegTokenInit or NegTokenResp (with or without the
  // GSS-API application wrapper). Throws SpnegoError for anything else.
  static Token mechTokenOf(kessa::ByteView blob);

  // The NEGOTIATE reply's token: a NegTokenInit offering NTLMSSP alone (30 bytes).
  static kessa::Bytes negTokenInitNtlm();
  // A NegTokenResp: accept-incomplete, supportedMech NTLMSSP, responseToken `token`.
  static kessa::Bytes negTokenRespChallenge(kessa::ByteView token);
  // A NegTokenResp: accept-completed alone (9 bytes).
  static kessa::Bytes negTokenRespAccept();
};

}  // namespace smb
