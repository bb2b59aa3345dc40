/*
 * Turns the bytes of a mount configuration into one of three verdicts. The order of the checks
 * decides which: until drive, endpoint and token have passed, a failure returns the default
 * Answer, skip; after that, a bad binding means stop.
 */
#include "VarnexKessa/model/MountedCredential.h"

#include "KessaCore/client/KessaClient.h"
#include "platform/Json.h"

namespace varnex {

MountedCredential::Answer MountedCredential::read(kessa::ByteView bytes, std::string_view drive,
                                                  std::string_view endpoint) {
  kessa::Json configuration;
  try {
    configuration = kessa::json::parse(bytes);
  } catch (const std::exception&) {
    return {};
  }
  if (!configuration.is_object()) return {};
  // A missing key and a value of another type both give none, so a wrong type is not thrown.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto member = configuration.find(key);
    if (member == configuration.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  };
  if (text("drive") != drive) return {};
  const std::optional<std::string> address = text("endpoint");
  if (!address) return {};
  try {
    // Only the stored address is normalised here, so `endpoint` must arrive already checked to
    // compare equal.
    if (kessa::KessaClient::validatedURL(*address) != endpoint) return {};
  } catch (const std::exception&) {
    return {};
  }
  const std::optional<std::string> token = text("token");
  if (!token || token->empty()) return {};
  const auto member = configuration.find("journalBinding");
  // With drive and endpoint matching, a token without "journalBinding" gives stop, but an empty
  // token has already given skip.
  if (member == configuration.end()) return {Verdict::stop, std::nullopt};
  try {
    return {Verdict::found,
            Credentials::Connection{*token, kessa::JournalAccountBinding::fromJson(*member)}};
  } catch (const std::exception&) {
    return {Verdict::stop, std::nullopt};
  }
}

}  // namespace varnex
