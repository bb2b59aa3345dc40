/*
 * Decodes the helper's session record from JSON bytes, giving none instead of throwing when they
 * cannot be parsed or hold no object.
 */
#include "VarnexKessa/mount/NativeSessionRecord.h"

#include "platform/Json.h"

namespace varnex {

std::optional<NativeSessionRecord> NativeSessionRecord::decode(kessa::ByteView bytes) {
  try {
    const kessa::Json object = kessa::json::parse(bytes);
    if (!object.is_object()) return std::nullopt;
    NativeSessionRecord record;
    record.drive = kessa::json::required<std::string>(object, "drive");
    record.target = kessa::json::required<std::string>(object, "target");
    // Only the type is asked for here, not the range: a port of 70000 still decodes, so callers
    // must check the bounds.
    record.port = kessa::json::required<std::int64_t>(object, "port");
    record.pid = kessa::json::required<std::int32_t>(object, "pid");
    // A record without these two still decodes, but cannot prove a mount's ownership, which needs
    // both.
    record.username = kessa::json::optional<std::string>(object, "username");
    record.share = kessa::json::optional<std::string>(object, "share");
    return record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace varnex
