// One file or folder of an import's source: where it is on this computer, its path below the
// import root, its fingerprint at scan time, its staged copy as the service last reported it,
// and how many content bytes are written. Stored as one archive row per node. Plain value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "KessaCore/records/FileEntry.h"
#include "KessaCore/transfers/import/ImportFingerprint.h"
#include "platform/Json.h"

namespace kessa {

struct ImportNode {
  std::filesystem::path source{};  // absolute
  std::string relative{};          // empty for the root; else the parent's, "/" and the name
  ImportFingerprint fingerprint{};
  std::optional<FileEntry> entry{};  // absent until created and after removal
  std::int64_t offset = 0;           // content bytes written; 0 for folders

  friend bool operator==(const ImportNode&, const ImportNode&) = default;

  // "entry" may be missing or null; every other key is required, "source" a file URL. Throws
  // DecodingError otherwise.
  static ImportNode fromJson(const Json& object);
  Json toJson() const;
};

}  // namespace kessa
