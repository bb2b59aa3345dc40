#include "native-smb/mount/BridgeMessages.h"

#include "platform/Base64.h"
#include "platform/Json.h"

namespace nativemount {
namespace {

using kessa::Json;
namespace json = kessa::json;

template <class T>
T valueOr(const Json& object, std::string_view key, T fallback) {
  return json::optional<T>(object, key).value_or(std::move(fallback));
}

BridgeEntry entryOf(const Json& object) {
  return BridgeEntry{.inode = valueOr<std::string>(object, "inode", ""),
                     .path = valueOr<std::string>(object, "path", ""),
                     .kind = valueOr<std::string>(object, "kind", ""),
                     .size = valueOr<std::int64_t>(object, "size", 0),
                     .mode = json::optional<std::uint16_t>(object, "mode"),
                     .modified = valueOr<double>(object, "modified", 0)};
}

}  // namespace

std::string BridgeRequest::body() const {
  nlohmann::ordered_json object;
  object["operation"] = operation;
  if (!path.empty()) object["path"] = path;
  if (!destination.empty()) object["destination"] = destination;
  if (!inode.empty()) object["inode"] = inode;
  object["offset"] = offset;
  object["length"] = length;
  if (!bytes.empty()) object["bytes"] = kessa::encodeBase64(bytes);
  if (modified) object["modified"] = *modified;
  object["replace"] = replace;
  if (!stream.empty()) object["stream"] = stream;
  try {
    return object.dump();
  } catch (const nlohmann::json::type_error& failure) {
    throw kessa::EncodingError(failure.what());
  }
}

BridgeResponse BridgeResponse::decode(kessa::ByteView body) {
  // A read's reply is exactly {"bytes":"..."}: taken without the JSON reader, whose string scan
  // dominates the cost of a 1 MiB read. Anything else goes through the reader.
  constexpr std::string_view kBytesOnly = R"({"bytes":")";
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (text.starts_with(kBytesOnly) && text.ends_with("\"}") &&
      text.find_first_of("\"\\", kBytesOnly.size()) == text.size() - 2) {
    auto decoded =
        kessa::decodeBase64(text.substr(kBytesOnly.size(), text.size() - kBytesOnly.size() - 2));
    if (!decoded) throw kessa::DecodingError("\"bytes\" is not base64");
    BridgeResponse response;
    response.bytes = std::move(*decoded);
    return response;
  }
  const Json object = json::parse(body);
  if (!object.is_object()) throw kessa::DecodingError("a reply is a JSON object");
  BridgeResponse response;
  if (const auto entry = object.find("entry"); entry != object.end() && !entry->is_null()) {
    response.entry = entryOf(*entry);
  }
  if (const auto entries = object.find("entries"); entries != object.end() && entries->is_array()) {
    for (const Json& each : *entries) response.entries.push_back(entryOf(each));
  }
  if (const auto bytes = json::optional<std::string>(object, "bytes")) {
    auto decoded = kessa::decodeBase64(*bytes);
    if (!decoded) throw kessa::DecodingError("\"bytes\" is not base64");
    response.bytes = std::move(*decoded);
  }
  response.status = valueOr<std::int64_t>(object, "status", 0);
  if (const auto streams = object.find("streams"); streams != object.end() && streams->is_array()) {
    for (const Json& each : *streams) {
      response.streams.push_back(
          {json::required<std::string>(each, "name"), json::required<std::int64_t>(each, "size")});
    }
  }
  return response;
}

}  // namespace nativemount
