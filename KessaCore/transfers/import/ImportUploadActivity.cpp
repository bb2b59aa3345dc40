/*
 * Blends a job's acknowledged progress with the activity of its request in flight; fraction()
 * builds on bytes(), while saving() looks at the activity alone.
 */
#include "KessaCore/transfers/import/ImportUploadActivity.h"

#include <algorithm>

namespace kessa {

// A negative total becomes 0, and sent is held between 0 and that total: 150 of 100 gives 100 of
// 100.
UploadBodyProgress clampedBodyProgress(std::int64_t sent, std::int64_t total) {
  const std::int64_t bounded = std::max<std::int64_t>(total, 0);
  return UploadBodyProgress{.sent = std::min(std::max<std::int64_t>(sent, 0), bounded),
                            .total = bounded};
}

// An empty body is excluded, since 0 of 0 would otherwise count as fully sent.
bool awaitingReceipt(const UploadBodyProgress& progress) {
  return progress.total > 0 && progress.sent == progress.total;
}

std::int64_t ImportUploadActivity::bytes(const ImportJob& job) const {
  const ImportProgress& progress = job.progress;
  const auto* sending = std::get_if<ImportSending>(&activity);
  if (jobID != job.id || sending == nullptr ||
      (job.state != ImportJob::State::uploading && job.state != ImportJob::State::pausing)) {
    return progress.bytes;
  }
  // With 90 of 100 bytes acknowledged and 25 sent, only the missing 10 are added.
  const std::int64_t missing = std::max<std::int64_t>(progress.totalBytes - progress.bytes, 0);
  return progress.bytes + std::min(sending->body.sent, missing);
}

double ImportUploadActivity::fraction(const ImportJob& job) const {
  return importFraction(job.progress, bytes(job));
}

bool ImportUploadActivity::saving() const {
  if (std::holds_alternative<ImportSaving>(activity)) return true;
  const auto* sending = std::get_if<ImportSending>(&activity);
  return sending != nullptr && awaitingReceipt(sending->body);
}

}  // namespace kessa
