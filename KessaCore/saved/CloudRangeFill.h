// Completes a staged export of a drive file: copies the byte ranges the journal did not hold
// from the cloud version they still belong to into the stage, through the client's reads with
// offline copies allowed (memory cache, offline copies, disk cache, then the service), 4 MiB at
// a time and three reads at once. Stateless; safe for concurrent use on different stages.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "KessaCore/recovery/ExportSnapshot.h"
#include "KessaCore/transfers/FileExportStage.h"

namespace kessa {

class KessaClient;

class CloudRangeFill {
 public:
  // Told the length of each chunk once it is in the stage, on the calling thread.
  using Copied = std::function<void(std::int64_t bytes)>;

  // Copies `snapshot.remoteRanges` of `snapshot.base` into `stage` at their own offsets; reads
  // nothing when there are none. Throws KessaFailure 422 `missingBase` when ranges are needed but
  // no cloud version is known, and FileRangeCopy::copy's failures (the reads', the stage's,
  // Cancelled).
  static void fill(const ExportSnapshot& snapshot, FileExportStage& stage, KessaClient& client,
                   const char* missingBase, const Copied& copied, std::stop_token stop);
};

}  // namespace kessa
