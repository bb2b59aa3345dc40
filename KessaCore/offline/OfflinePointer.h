// The content of a copy folder's "ready.json": which revision is current and the checksum of its
// "record.json" (docs/offline-store.md). Immutable value.
#pragma once

#include <string>

#include "platform/Json.h"

namespace kessa {

struct OfflinePointer {
  std::string revision;  // a UUID text; the revision folder is "copy-" followed by it
  std::string checksum;  // lowercase hex SHA-256 of that revision's "record.json" bytes

  friend bool operator==(const OfflinePointer&, const OfflinePointer&) = default;

  // Both keys are required; throws DecodingError otherwise.
  static OfflinePointer fromJson(const Json& object);
  Json toJson() const;
};

}  // namespace kessa
