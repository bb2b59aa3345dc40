// The stored credential of each service address: its access token and the journal account binding
// that goes with it, one secret-store item per address (service: the app's id; account: the
// address's absolute text exactly as given, so two spellings are two items). The item holds the
// JSON of Connection; an older item holding a bare token is still read and is replaced by the JSON
// form at the next save. There is no fallback store: when the secret store fails, so do these
// calls. Safe for concurrent use as far as the store is; every call is synchronous.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "KessaCore/records/JournalAccountBinding.h"
#include "platform/Json.h"

namespace varnex {

class SecretStore;
using kessa::JournalAccountBinding;
using kessa::Json;

class Credentials {
 public:
  // The item's content; JSON keys "token" (required) and "journalBinding" (left out when none).
  struct Connection {
    std::string token;
    std::optional<JournalAccountBinding> journalBinding;

    friend bool operator==(const Connection&, const Connection&) = default;
    // Throws kessa::DecodingError without "token" or with a malformed binding.
    static Connection fromJson(const Json& object);
    Json toJson() const;
  };

  // The service text every item of the app is filed under; stored in the user's keyring: never
  // change.
  static constexpr std::string_view kService = "com.varnex.kessa";

  // `store` must outlive this object.
  explicit Credentials(SecretStore& store) : store_(store) {}

  // The connection saved for `endpoint`, or none when there is no item or its bytes are not
  // UTF-8. Data that begins with "{" is the JSON record (a kessa::DecodingError when it does not
  // decode); other data is a bare token, taken whole and unchanged, with no binding. Throws the
  // store's KessaFailure.
  std::optional<Connection> load(std::string_view endpoint) const;

  // Stores `token` and `binding` as the JSON record for `endpoint`, replacing what was there.
  // Throws kessa::EncodingError (token not UTF-8) before writing, or the store's KessaFailure; the
  // store then keeps what it held.
  void save(std::string_view token, std::string_view endpoint,
            const std::optional<JournalAccountBinding>& binding) const;

  // Deletes the item of `endpoint`; none there is success. Throws the store's KessaFailure.
  void remove(std::string_view endpoint) const;

 private:
  SecretStore& store_;
};

}  // namespace varnex
