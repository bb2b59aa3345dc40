// The import panel's header figures over the whole job list. Immutable value.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "KessaCore/transfers/import/ImportJob.h"
#include "KessaCore/transfers/import/ImportUploadActivity.h"

namespace kessa {

struct ImportSummary {
  std::int64_t activeCount = 0;
  std::int64_t pausedCount = 0;
  std::int64_t failedCount = 0;
  std::int64_t bytes = 0;  // of the active jobs, the body in flight included
  std::int64_t totalBytes = 0;
  std::int64_t bytesPerSecond = 0;
  bool prepared = true;  // every active job is scanned

  // Finished jobs add nothing; paused and failed ones only to their counts.
  static ImportSummary of(const std::vector<ImportJob>& jobs,
                          const std::optional<ImportUploadActivity>& activity);
};

}  // namespace kessa
