// One page of a file's uploaded versions as "versions" returns it. Immutable value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/FileVersion.h"
#include "platform/Json.h"

namespace kessa {

struct UploadedHistoryResponse {
  std::vector<FileVersion> versions;    // newest first
  std::optional<std::string> snapshot;  // the version the page was read at
  std::string inode;
  std::optional<std::string> nextCursor;  // of the next, older page

  // Throws DecodingError when "versions" or "inode" is missing or a value is malformed.
  static UploadedHistoryResponse fromJson(const Json& object) {
    return UploadedHistoryResponse{
        .versions = json::required<std::vector<FileVersion>>(object, "versions"),
        .snapshot = json::optional<std::string>(object, "snapshot"),
        .inode = json::required<std::string>(object, "inode"),
        .nextCursor = json::optional<std::string>(object, "next_cursor")};
  }
};

}  // namespace kessa
