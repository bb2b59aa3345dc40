// The walk of an import's source that fixes its ordered node list: depth-first pre-order, the
// root first, each folder followed by its entries in ascending name order (names compared as
// Unicode text under canonical equivalence, code point by code point, case-sensitive), hidden
// ones included. Every item is checked as an upload would read it, so nothing is uploaded from a
// source that cannot be imported whole. Only reads. Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "KessaCore/transfers/import/ImportNode.h"
#include "KessaCore/transfers/import/ImportSourceAccess.h"
#include "KessaCore/transfers/import/ImportSourceSystem.h"

namespace kessa {

class ImportScan {
 public:
  // Nodes at most, the root included.
  static constexpr std::int64_t kMaximumNodes = 100000;

  // The nodes of `source` in order (at most `maximumNodes`), each without entry and at offset 0.
  // Throws Cancelled when `access` is cancelled (checked before each item); KessaFailure 413
  // "Import up to 100,000 files and folders at a time." for more items, 413 "The import is too
  // large." for file sizes that sum past the largest signed 64-bit value; every failure of
  // ImportFingerprint::of and ImportSourceMetadata::read (a link or special file anywhere
  // fails the whole scan: nothing is skipped); the listing's std::system_error.
  static std::vector<ImportNode> scan(const std::filesystem::path& source,
                                      ImportSourceAccess& access,
                                      ImportSourceSystem& system = ImportSourceSystem::real(),
                                      std::int64_t maximumNodes = kMaximumNodes);
};

}  // namespace kessa
