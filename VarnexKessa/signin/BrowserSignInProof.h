// The one-time proof of a browser sign-in (S256 of RFC 7636): a random verifier that stays in
// memory for one sign-in, and its challenge, the only part sent before the browser step; and the
// check of the callback URL the browser hands back. Immutable value; the statics are safe for
// concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace varnex {

struct BrowserSignInProof {
  // 64 lowercase hexadecimal digits: 32 bytes of the kernel's secure random source.
  std::string verifier;

  // A fresh verifier. Throws KessaFailure(500, "Could not start a secure sign-in.") when the
  // random source fails.
  BrowserSignInProof();
  // The proof of a given verifier (for fixtures).
  explicit BrowserSignInProof(std::string verifierText) : verifier(std::move(verifierText)) {}

  // Base64url (with "-" and "_", no "=") of the SHA-256 of the verifier's text: 43 characters.
  std::string challenge() const;

  // The code of a callback "varnex-kessa://auth/callback?state=<expected>&code=<64 hex>": the
  // scheme and host exactly so, the path exactly "/callback", exactly one "state" item equal to
  // `expected` and exactly one "code" item of 64 characters 0-9 a-f (items percent-decoded).
  // Throws KessaFailure(400, "Could not verify the browser response. Please sign in again.")
  // for any other URL.
  static std::string code(std::string_view callbackUrl, std::string_view expected);
};

}  // namespace varnex
