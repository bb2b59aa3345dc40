// The state of one whole import: where its source is, where it is built (the hidden staging
// item) and where it will appear, how far the upload and metadata passes have come, its
// progress, and the one request that may be in flight. The archive stores it as JSON and checks
// it against its nodes with validate() before a saved import may send anything. Plain value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/transfers/import/ImportNode.h"
#include "KessaCore/transfers/import/ImportPending.h"
#include "KessaCore/transfers/import/ImportProgress.h"
#include "platform/Json.h"

namespace kessa {

struct ImportCheckpoint {
  // The staging item's name begins with this, then an upper-case UUID: seen in drives.
  static constexpr const char* kStagingPrefix = ".varnex-upload-";

  std::filesystem::path source{};  // the root of the source tree
  std::string drive{};
  std::string staging{};      // drive path of the hidden staging item
  std::string destination{};  // drive path where the import is published
  std::int64_t position = 0;  // first node whose upload is not finished
  std::int64_t nodeCount = 0;
  std::optional<std::int64_t> metadataPosition{};  // nodes at or above it have their metadata
  ImportProgress progress{};
  std::optional<ImportPending> pending{};

  // A new import of `source` into the folder `directory` of `drive`, staged under a fresh
  // random name: nothing scanned, nothing sent.
  static ImportCheckpoint begin(const std::filesystem::path& source, const std::string& drive,
                                const std::string& directory);

  // Checks that this saved checkpoint fits `nodes` (in ordinal order) and stops at the first
  // rule it breaks, with KessaFailure 500 and that rule's message: the node count and the
  // positions and progress ("Invalid import checkpoint. Saved data has been preserved."), the
  // metadata position ("Invalid saved import metadata progress."), a pending publish ("Invalid
  // saved import publication.") or other operation ("Invalid saved import operation."), and
  // each node's offset and staged entry ("Invalid saved import node."). Changes nothing.
  void validate(const std::vector<ImportNode>& nodes) const;

  friend bool operator==(const ImportCheckpoint&, const ImportCheckpoint&) = default;

  // "metadataPosition" and "pending" may be missing or null; every other key is required.
  // Throws DecodingError otherwise.
  static ImportCheckpoint fromJson(const Json& object);
  Json toJson() const;
};

}  // namespace kessa
