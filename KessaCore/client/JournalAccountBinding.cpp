/*
 * Ties an account realm to the endpoint and token it was made with, and refuses it for others. The
 * token is held only as a SHA-256 digest, so the JSON form does not carry the token itself, and a
 * changed token makes an older binding fail validate.
 */
#include "KessaCore/client/JournalAccountBinding.h"

#include <algorithm>

#include "KessaCore/client/KessaFailure.h"
#include "platform/Sha256.h"

namespace kessa {
namespace {

// True for exactly 64 lowercase hex digits; an uppercase A to F is refused.
bool isRealm(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

JournalAccountBinding JournalAccountBinding::make(std::string_view endpoint,
                                                  std::string_view token,
                                                  std::string_view realm) {
  if (!isRealm(realm)) throw KessaFailure(422, "The server returned an invalid account identity.");
  return JournalAccountBinding{
      .endpoint = std::string(endpoint),
      .credentialDigest = Sha256::hex(token),
      .realm = std::string(realm),
  };
}

void JournalAccountBinding::validate(std::string_view endpointText, std::string_view token) const {
  // The realm's form is tested again here because fromJson takes whatever string the object holds.
  // The endpoint is compared as text, so even a trailing slash makes a difference.
  if (endpointText != endpoint || Sha256::hex(token) != credentialDigest || !isRealm(realm)) {
    throw KessaFailure(409,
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
