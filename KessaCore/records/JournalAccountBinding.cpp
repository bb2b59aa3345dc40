/*
 * Builds, checks and stores the tie between an endpoint, a token and a realm. make() keeps the
 * token's digest, not the token, so validate() hashes the token it is given and compares digests.
 * fromJson() accepts any text as realm, which is why validate() tests its form again.
 */
#include "KessaCore/records/JournalAccountBinding.h"

#include "KessaCore/records/KessaFailure.h"
#include "platform/Sha256.h"

namespace kessa {
JournalAccountBinding JournalAccountBinding::make(std::string_view endpoint, std::string_view token,
                                                  std::string_view realm) {
  if (!Sha256::isHexDigest(realm))
    throw KessaFailure(KessaFailure::kInvalidData,
                       "The server returned an invalid account identity.");
  return JournalAccountBinding{
      .endpoint = std::string(endpoint),
      .credentialDigest = Sha256::hex(token),
      .realm = std::string(realm),
  };
}

void JournalAccountBinding::validate(std::string_view endpointText, std::string_view token) const {
  // A stored realm of the wrong form is answered like a mismatch, so damaged saved data also leads
  // to the request to sign in again.
  if (endpointText != endpoint || Sha256::hex(token) != credentialDigest ||
      !Sha256::isHexDigest(realm)) {
    throw KessaFailure(KessaFailure::kConflict,
                       "The saved account identity does not match this connection. Sign in again.");
  }
}

JournalAccountBinding JournalAccountBinding::fromJson(const Json& object) {
  return JournalAccountBinding{
      .endpoint = json::required<std::string>(object, "endpoint"),
      .credentialDigest = json::required<std::string>(object, "credentialDigest"),
      .realm = json::required<std::string>(object, "realm"),
  };
}

Json JournalAccountBinding::toJson() const {
  return {{"endpoint", endpoint}, {"credentialDigest", credentialDigest}, {"realm", realm}};
}

}  // namespace kessa
