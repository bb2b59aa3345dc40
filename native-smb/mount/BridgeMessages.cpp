/*
 * Turns requests into JSON bodies and reply bodies back into plain values. Data travels either
 * inside the JSON as "bytes" or in a slot of the content region, and then the body names just the
 * slot and the byte count. Decoding splits "bytes" off from the other members and can put it
 * straight into the caller's buffer. A look at a reply's first characters can find its id before
 * the body is decoded, so the caller can pick the buffer first.
 */
#include "native-smb/mount/BridgeMessages.h"

#include <algorithm>
#include <string_view>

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

// The mode and the allocated count stay optional, so an absent one can be told from zero; the
// other members fall back to empty or zero.
BridgeEntry entryOf(const Json& object) {
  return BridgeEntry{.inode = valueOr<std::string>(object, "inode", ""),
                     .path = valueOr<std::string>(object, "path", ""),
                     .kind = valueOr<std::string>(object, "kind", ""),
                     .size = valueOr<std::int64_t>(object, "size", 0),
                     .mode = json::optional<std::uint16_t>(object, "mode"),
                     .modified = valueOr<double>(object, "modified", 0),
                     .allocated = json::optional<std::int64_t>(object, "allocated")};
}

}  // namespace

kessa::Bytes BridgeRequest::body(std::optional<BridgeSlot> slot,
                                 std::optional<std::int64_t> id) const {
  // Data already in the slot stays out of the body. Five bytes with a slot whose `bytes` is unset
  // go out as "bytes" beside "slot"; with `bytes` at 5, "slot" and "slotBytes" go out instead.
  const bool inFrame = !bytes.empty() && !(slot && slot->bytes);
  nlohmann::ordered_json object;
  // ordered_json writes members in the order they were added, so adding the id first makes it lead
  // the body.
  if (id) object["id"] = *id;
  object["operation"] = operation;
  if (!path.empty()) object["path"] = path;
  if (!destination.empty()) object["destination"] = destination;
  if (!inode.empty()) object["inode"] = inode;
  object["offset"] = offset;
  object["length"] = length;
  // The place of the data, which JsonWithBytes::write fills without the JSON writer's scan.
  if (inFrame) object["bytes"] = "";
  if (modified) object["modified"] = *modified;
  object["replace"] = replace;
  if (!stream.empty()) object["stream"] = stream;
  if (sync) object["sync"] = true;
  if (caseless) object["caseless"] = true;
  if (slot) object["slot"] = slot->index;
  if (slot && slot->bytes) object["slotBytes"] = *slot->bytes;
  if (inFrame) return kessa::JsonWithBytes::write(object, "bytes", bytes);
  try {
    return kessa::bytesOf(object.dump());
  } catch (const nlohmann::json::type_error& failure) {
    // dump() throws type_error for text that is not valid UTF-8; callers expect the EncodingError
    // the header names.
    throw kessa::EncodingError(failure.what());
  }
}

BridgeResponse BridgeResponse::decode(kessa::ByteView body, std::span<std::uint8_t> into) {
  // A read's reply is mostly its "bytes": read apart from the other members.
  kessa::JsonWithBytes read = kessa::JsonWithBytes::parse(body, "bytes", into);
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
  response.placed = read.placed;
  response.status = valueOr<std::int64_t>(object, "status", 0);
  response.existed = json::optional<bool>(object, "existed");
  response.slot = json::optional<std::int64_t>(object, "slot");
  response.slotBytes = json::optional<std::int64_t>(object, "slotBytes");
  response.id = json::optional<std::int64_t>(object, "id");
  if (const auto streams = object.find("streams"); streams != object.end() && streams->is_array()) {
    for (const Json& each : *streams) {
      // A stream's name and size have no fallback, unlike the members read above.
      response.streams.push_back(
          {json::required<std::string>(each, "name"), json::required<std::int64_t>(each, "size")});
    }
  }
  return response;
}

std::optional<std::int64_t> BridgeResponse::leadingId(kessa::ByteView body) {
  constexpr std::string_view kLead = R"({"id":)";
  if (body.size() < kLead.size() ||
      !std::equal(kLead.begin(), kLead.end(), body.begin(), [](char expected, std::uint8_t got) {
        return got == static_cast<std::uint8_t>(expected);
      })) {
    return std::nullopt;
  }
  std::int64_t id = 0;
  std::size_t at = kLead.size();
  // At most 18 digits: no overflow, and far more requests than a channel carries.
  const std::size_t digitsEnd = std::min(body.size(), at + 18);
  const std::size_t first = at;
  for (; at < digitsEnd && body[at] >= '0' && body[at] <= '9'; ++at)
    id = id * 10 + (body[at] - '0');
  // The number must end at "," or "}": `{"id":12,` gives 12, while 1.5, a negative number or a
  // 19th digit gives none and leaves the id to decode().
  if (at == first || at == body.size() || (body[at] != ',' && body[at] != '}')) return std::nullopt;
  // A leading zero is no JSON number, unless the number is 0 itself.
  if (body[first] == '0' && at - first > 1) return std::nullopt;
  return id;
}

}  // namespace nativemount
