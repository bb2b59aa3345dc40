#include "KessaCore/drive/MountRequest.h"

#include "KessaCore/client/records/KessaFailure.h"
#include "platform/Base64.h"
#include "platform/Json.h"

namespace kessa {

MountRequest MountRequest::decode(ByteView body) {
  try {
    const Json object = json::parse(body);
    MountRequest request(json::required<std::string>(object, "operation"));
    request.path = json::optional<std::string>(object, "path");
    request.destination = json::optional<std::string>(object, "destination");
    request.inode = json::optional<std::string>(object, "inode");
    request.offset = json::optional<std::int64_t>(object, "offset");
    request.length = json::optional<std::int64_t>(object, "length");
    if (auto text = json::optional<std::string>(object, "bytes")) {
      request.bytes = decodeBase64(*text);
      if (!request.bytes) throw DecodingError("key \"bytes\": not base64");
    }
    request.modified = json::optional<double>(object, "modified");
    request.replace = json::optional<bool>(object, "replace");
    request.stream = json::optional<std::string>(object, "stream");
    return request;
  } catch (const DecodingError&) {
    throw KessaFailure(KessaFailure::kInternal, "Invalid mount request.");
  }
}

}  // namespace kessa
