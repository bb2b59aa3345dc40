#include "KessaCore/drive/MountResponse.h"

#include "KessaCore/drive/MountFrame.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Base64.h"
#include "platform/Json.h"

namespace kessa {

MountResponse MountResponse::failed(const std::exception_ptr& failure) {
  MountResponse response;
  try {
    std::rethrow_exception(failure);
  } catch (const KessaFailure& known) {
    response.status = known.status();
  } catch (...) {
    response.status = KessaFailure::kInternal;
  }
  return response;
}

Bytes MountResponse::body() const {
  Json object = Json::object();
  if (entry) object["entry"] = entry->toJson();
  if (entries) {
    object["entries"] = Json::array();
    for (const FileEntry& each : *entries) object["entries"].push_back(each.toJson());
  }
  if (status) object["status"] = *status;
  if (streams) {
    object["streams"] = Json::array();
    for (const MountStream& each : *streams) {
      object["streams"].push_back(Json{{"name", each.name}, {"size", each.size}});
    }
  }
  const std::string written = json::write(object);
  Bytes text;
  if (bytes) {
    // Spliced in rather than put through the JSON writer: base64 needs no escaping, and for a
    // 1 MiB read the writer's per-character escaping scan costs more than the encoding itself.
    // Encoded straight into the body, so the data is written once.
    constexpr std::string_view kMember = "\"bytes\":\"";
    const bool alone = written == "{}";
    text.reserve(written.size() + 2 + kMember.size() + (bytes->size() + 2) / 3 * 4);
    text.insert(text.end(), written.begin(), written.end() - 1);
    if (!alone) text.push_back(',');
    text.insert(text.end(), kMember.begin(), kMember.end());
    appendBase64(*bytes, text);
    text.push_back('"');
    text.push_back('}');
  } else {
    text = bytesOf(written);
  }
  // Listings are not paged: a reply that cannot travel in one frame becomes "out of space".
  if (text.size() > kMountMaximumFrame) return bytesOf(R"({"status":507})");
  return text;
}

}  // namespace kessa
