#include "native-smb/mount/BridgeMessages.h"

#include "platform/Base64.h"
#include "platform/Json.h"
#include "platform/JsonWithBytes.h"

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
  // The members before "bytes" and those after it are written apart and the base64 spliced in
  // between: base64 needs no escaping, and the JSON writer's per-character scan of a 1 MiB write
  // would cost more than the encoding.
  nlohmann::ordered_json before;
  before["operation"] = operation;
  if (!path.empty()) before["path"] = path;
  if (!destination.empty()) before["destination"] = destination;
  if (!inode.empty()) before["inode"] = inode;
  before["offset"] = offset;
  before["length"] = length;
  nlohmann::ordered_json after;
  if (modified) after["modified"] = *modified;
  after["replace"] = replace;
  if (!stream.empty()) after["stream"] = stream;
  try {
    std::string text = before.dump();
    text.pop_back();  // the closing brace
    if (!bytes.empty()) {
      text.reserve(text.size() + bytes.size() / 3 * 4 + 64);
      text.append(R"(,"bytes":")");
      kessa::appendBase64(bytes, text);
      text.push_back('"');
    }
    // `after` always holds "replace": its text is "{...}", taken without its opening brace.
    text.push_back(',');
    text.append(after.dump(), 1);
    return text;
  } catch (const nlohmann::json::type_error& failure) {
    throw kessa::EncodingError(failure.what());
  }
}

BridgeResponse BridgeResponse::decode(kessa::ByteView body) {
  // A read's reply is mostly its "bytes": read apart from the other members.
  kessa::JsonWithBytes read = kessa::JsonWithBytes::parse(body, "bytes");
  const Json& object = read.value;
  if (!object.is_object()) throw kessa::DecodingError("a reply is a JSON object");
  BridgeResponse response;
  if (const auto entry = object.find("entry"); entry != object.end() && !entry->is_null()) {
    response.entry = entryOf(*entry);
  }
  if (const auto entries = object.find("entries"); entries != object.end() && entries->is_array()) {
    for (const Json& each : *entries) response.entries.push_back(entryOf(each));
  }
  if (read.bytes) response.bytes = std::move(*read.bytes);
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
