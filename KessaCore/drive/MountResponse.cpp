#include "KessaCore/drive/MountResponse.h"

#include "KessaCore/records/KessaFailure.h"
#include "platform/Json.h"
#include "platform/JsonWithBytes.h"
#include "platform/MountChannel.h"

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
  const auto json = [&](const FileEntry& each) {
    Json object = each.toJson();
    if (const auto found = held.find(each.inode); found != held.end()) {
      object["allocated"] = found->second;
    }
    return object;
  };
  Json object = Json::object();
  if (entry) object["entry"] = json(*entry);
  if (entries) {
    object["entries"] = Json::array();
    for (const FileEntry& each : *entries) object["entries"].push_back(json(each));
  }
  if (status) object["status"] = *status;
  if (streams) {
    object["streams"] = Json::array();
    for (const MountStream& each : *streams) {
      object["streams"].push_back(Json{{"name", each.name}, {"size", each.size}});
    }
  }
  if (existed) object["existed"] = *existed;
  if (slot) object["slot"] = *slot;
  if (slotBytes) object["slotBytes"] = *slotBytes;
  // The base64 of a read goes last, spliced in rather than put through the JSON writer.
  Bytes text = bytes ? JsonWithBytes::write(object, "bytes", *bytes) : bytesOf(json::write(object));
  // Listings are not paged: a reply that cannot travel in one frame becomes "out of space".
  const std::string lead = id ? R"({"id":)" + std::to_string(*id) : std::string();
  if (text.size() + (id ? lead.size() + 1 : 0) > MountChannel::kMaximumFrame) {
    return bytesOf(id ? lead + R"(,"status":507})" : R"({"status":507})");
  }
  if (!id) return text;
  // Spliced in ahead of the rest: the JSON writer would sort it among the other members.
  Bytes led = bytesOf(lead);
  if (text.size() > 2) {
    led.push_back(',');
    led.insert(led.end(), text.begin() + 1, text.end());
  } else {
    led.push_back('}');
  }
  return led;
}

}  // namespace kessa
