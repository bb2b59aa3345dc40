/*
 * Turns a frame body into a MountRequest, reading the members by name and reporting any decoding
 * failure as a single KessaFailure.
 */
#include "KessaCore/drive/MountRequest.h"

#include "KessaCore/records/KessaFailure.h"
#include "platform/Json.h"
#include "platform/JsonWithBytes.h"

namespace kessa {

MountRequest MountRequest::decode(ByteView body) {
  try {
    // A write's data is most of its body: read apart from the other members.
    JsonWithBytes read = JsonWithBytes::parse(body, "bytes");
    // Refers into `read`, which must outlive it; moving `read.bytes` out below leaves the JSON
    // value intact.
    const Json& object = read.value;
    MountRequest request(json::required<std::string>(object, "operation"));
    request.path = json::optional<std::string>(object, "path");
    request.destination = json::optional<std::string>(object, "destination");
    request.inode = json::optional<std::string>(object, "inode");
    // Only presence and type matter here: an offset of -1 decodes and is left for
    // MountRequestChecks to refuse.
    request.offset = json::optional<std::int64_t>(object, "offset");
    request.length = json::optional<std::int64_t>(object, "length");
    request.bytes = std::move(read.bytes);
    request.modified = json::optional<double>(object, "modified");
    request.replace = json::optional<bool>(object, "replace");
    request.stream = json::optional<std::string>(object, "stream");
    request.sync = json::optional<bool>(object, "sync");
    request.caseless = json::optional<bool>(object, "caseless");
    request.slot = json::optional<std::int64_t>(object, "slot");
    request.slotBytes = json::optional<std::int64_t>(object, "slotBytes");
    request.id = json::optional<std::int64_t>(object, "id");
    return request;
  } catch (const DecodingError&) {
    // Only DecodingError is translated, so other exceptions, such as a failed allocation, reach
    // the caller unchanged.
    throw KessaFailure(KessaFailure::kInternal, "Invalid mount request.");
  }
}

}  // namespace kessa
