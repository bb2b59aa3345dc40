/*
 * Fills the gaps in a staged export by giving FileRangeCopy one callback that reads from the
 * client and one that writes to the stage.
 */
#include "KessaCore/saved/CloudRangeFill.h"

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/FileRangeCopy.h"

namespace kessa {

void CloudRangeFill::fill(const ExportSnapshot& snapshot, FileExportStage& stage,
                          KessaClient& client, const char* missingBase, const Copied& copied,
                          std::stop_token stop) {
  if (snapshot.remoteRanges.empty()) return;
  // Comes after the empty check, so a snapshot without remote ranges needs no base; the read
  // callback dereferences it unchecked.
  if (!snapshot.base) throw KessaFailure(KessaFailure::kInvalidData, missingBase);
  FileRangeCopy::copy(
      snapshot.remoteRanges,
      [&](std::int64_t offset, std::int64_t length, std::stop_token readStop) {
        return client.readRanges(*snapshot.base, offset, length, true, readStop);
      },
      [&](std::int64_t offset, Bytes bytes) {
        stage.write(bytes, offset, stop);
        // Skipped when the write throws, so a failed chunk is not reported.
        copied(static_cast<std::int64_t>(bytes.size()));
      },
      stop);
}

}  // namespace kessa
