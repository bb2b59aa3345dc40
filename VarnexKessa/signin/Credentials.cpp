/*
 * Keeps one credential per endpoint in the secret store, converting between Connection and the
 * item's text. Saving writes JSON; loading tells JSON from a bare token by the first character.
 */
#include "VarnexKessa/signin/Credentials.h"

#include "VarnexKessa/signin/SecretStore.h"
#include "platform/UnicodeText.h"

namespace varnex {

Credentials::Connection Credentials::Connection::fromJson(const Json& object) {
  return Connection{
      .token = kessa::json::required<std::string>(object, "token"),
      .journalBinding = kessa::json::optional<JournalAccountBinding>(object, "journalBinding"),
  };
}

Json Credentials::Connection::toJson() const {
  Json object{{"token", token}};
  // The key is added only for a binding that exists, matching the optional read in fromJson.
  if (journalBinding) object["journalBinding"] = journalBinding->toJson();
  return object;
}

std::optional<Credentials::Connection> Credentials::load(std::string_view endpoint) const {
  auto data = store_.find(kService, endpoint);
  if (!data) return std::nullopt;
  if (!data->empty() && data->front() == '{')
    return kessa::json::decode<Connection>(kessa::json::parse(std::string_view(*data)));
  // Reached by empty data too, which is valid UTF-8 and so gives a connection with an empty token,
  // not none.
  if (!kessa::UnicodeText::isValidUtf8(*data)) return std::nullopt;
  return Connection{.token = *data, .journalBinding = std::nullopt};
}

void Credentials::save(std::string_view token, std::string_view endpoint,
                       const std::optional<JournalAccountBinding>& binding) const {
  // Serialised before the store is called, so text that can't be encoded leaves the old item
  // untouched.
  auto record = kessa::json::write(Connection{std::string(token), binding}.toJson());
  store_.store(kService, endpoint, "Varnex Kessa: " + std::string(endpoint), record);
}

void Credentials::remove(std::string_view endpoint) const { store_.remove(kService, endpoint); }

}  // namespace varnex
