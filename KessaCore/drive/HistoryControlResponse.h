// The journal host's reply to one restore request on the local-history control socket: the
// file after a successful restore, or the failure's status and message. Immutable value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KessaCore/records/FileEntry.h"
#include "platform/Json.h"

namespace kessa {

struct HistoryControlResponse {
  std::optional<FileEntry> entry;  // present on success only
  std::optional<std::int64_t> status;
  std::optional<std::string> message;

  // Absent fields are left out, never written as null.
  Json toJson() const;
  // Every key optional, null read as absent. Throws DecodingError for a malformed value.
  static HistoryControlResponse fromJson(const Json& object);
};

}  // namespace kessa
