/*
 * Totals the job list in one pass, counting paused and failed jobs before the filter that skips
 * inactive ones.
 */
#include "KessaCore/transfers/import/ImportSummary.h"

namespace kessa {

ImportSummary ImportSummary::of(const std::vector<ImportJob>& jobs,
                                const std::optional<ImportUploadActivity>& activity) {
  ImportSummary summary;
  for (const ImportJob& job : jobs) {
    if (job.state == ImportJob::State::paused) ++summary.pausedCount;
    if (job.state == ImportJob::State::failed) ++summary.failedCount;
    if (!job.active()) continue;
    ++summary.activeCount;
    summary.bytes += activity ? activity->bytes(job) : job.progress.bytes;
    summary.totalBytes += job.progress.totalBytes;
    summary.bytesPerSecond += job.bytesPerSecond;
    // One unscanned active job makes this false for good; with no active job it stays true.
    summary.prepared = summary.prepared && job.progress.prepared;
  }
  return summary;
}

}  // namespace kessa
