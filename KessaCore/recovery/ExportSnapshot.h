// What the journal tells an export after it staged a file's saved bytes: the cloud version they
// lie on and the byte ranges of it the export file still lacks, to be copied from that version
// at the same offsets (FileRangeCopy). Bytes neither staged nor listed stay zero. Plain value.
#pragma once

#include <optional>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "KessaCore/transfers/FileRangeCopy.h"

namespace kessa {

struct ExportSnapshot {
  // The node's base, else its clone source; absent for a file that began as a local creation.
  std::optional<FileEntry> base = {};
  // Half-open, ascending, disjoint, none empty.
  std::vector<FileRangeCopy::Range> remoteRanges = {};

  friend bool operator==(const ExportSnapshot&, const ExportSnapshot&) = default;
};

}  // namespace kessa
