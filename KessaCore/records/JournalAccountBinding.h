// Ties local state to one account on one service: the service address, a digest of the access
// token, and the account's journal realm. Made from the account reply, stored next to the token,
// checked whenever a client is made with it. Immutable value.
#pragma once

#include <string>
#include <string_view>

#include "platform/Json.h"

namespace kessa {

struct JournalAccountBinding {
  std::string endpoint;          // the service address's absolute text, as it was
  std::string credentialDigest;  // lowercase hexadecimal SHA-256 of the token
  std::string realm;             // 64 lowercase hexadecimal digits when made by make()

  // Checks the realm, then binds `endpoint` (absolute text) and `token`. Throws KessaFailure 422
  // "The server returned an invalid account identity." for a realm that is not 64 lowercase
  // hexadecimal digits.
  static JournalAccountBinding make(std::string_view endpoint, std::string_view token,
                                    std::string_view realm);

  // Succeeds silently when this binding belongs to the connection; else throws KessaFailure 409
  // "The saved account identity does not match this connection. Sign in again." Texts compare
  // exactly: another spelling of the same address is a mismatch.
  void validate(std::string_view endpoint, std::string_view token) const;

  // Same service and realm; the token may differ.
  bool belongsToSameAccount(const JournalAccountBinding& other) const {
    return endpoint == other.endpoint && realm == other.realm;
  }

  friend bool operator==(const JournalAccountBinding&, const JournalAccountBinding&) = default;

  // Requires all three keys as text; does not re-check the realm (validate() does).
  static JournalAccountBinding fromJson(const Json& object);
  Json toJson() const;
};

}  // namespace kessa
