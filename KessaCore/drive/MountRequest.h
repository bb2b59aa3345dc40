// One request of the mount channel as the journal host reads it: an operation name and the
// optional fields the operations use (docs/mount-frames.md). Plain value; the checks of its
// fields before a drive is asked are MountRequestChecks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/Bytes.h"

namespace kessa {

struct MountRequest {
  explicit MountRequest(std::string operation) : operation_(std::move(operation)) {}

  std::optional<std::string> path;
  std::optional<std::string> destination;
  std::optional<std::string> inode;
  // The byte position; for "truncate" and "streamTruncate" the new size.
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> length;
  std::optional<Bytes> bytes;
  std::optional<double> modified;  // seconds since 1970
  std::optional<bool> replace;
  std::optional<std::string> stream;
  // A "write" to be made durable, as "sync" makes every change, before its reply.
  std::optional<bool> sync;
  // A "replace" of the path's stored letter case, as "resolve" finds it.
  std::optional<bool> caseless;
  // The content region's slot this exchange's data uses, and for a write the count of its bytes
  // there (in place of `bytes`); MountSlots checks and resolves both.
  std::optional<std::int64_t> slot;
  std::optional<std::int64_t> slotBytes;
  // The helper's name for this exchange, named back in its reply so that replies may go out in
  // another order than their requests came; none: answered in order.
  std::optional<std::int64_t> id;
  // Not in the frame: where a "read" puts its data in place of the reply's bytes, when not
  // empty (MountSlots::take points it at the request's slot).
  std::span<std::uint8_t> into;

  // Compared exactly, case included; set once.
  const std::string& operation() const { return operation_; }

  // The request a frame body holds: a JSON object with a string "operation"; every other member
  // may be absent or null, unknown members are ignored. Throws KessaFailure 500 "Invalid mount
  // request." for a body that is not JSON, not an object, lacks "operation", holds a member of
  // the wrong type or an integer out of range, or "bytes" that is not strict base64.
  static MountRequest decode(ByteView body);

 private:
  std::string operation_;
};

}  // namespace kessa
