/*
 * Adds up the bytes of each call and passes reports on at a limited rate. Two counts run side by
 * side: the metrics get the sum kept here, the observer gets the HTTP layer's own total.
 */
#include "KessaCore/client/request/UploadProgressReporter.h"

#include <algorithm>
#include <limits>

namespace kessa {

UploadProgressReporter::UploadProgressReporter(std::int64_t bodyLength,
                                               std::function<void(std::int64_t)> reportSent,
                                               const UploadObserver& onUpload, const Clock& clock)
    : bodyLength_(std::max<std::int64_t>(bodyLength, 0)),
      reportSent_(std::move(reportSent)),
      onUpload_(onUpload),
      clock_(clock) {}

void UploadProgressReporter::bodySent(std::int64_t bytes, std::int64_t totalSent) {
  const std::int64_t added = std::max<std::int64_t>(bytes, 0);
  // Compares before adding, because signed overflow is undefined; the sum stops at the maximum
  // instead.
  sent_ = added > std::numeric_limits<std::int64_t>::max() - sent_
              ? std::numeric_limits<std::int64_t>::max()
              : sent_ + added;
  const double now = clock_.uptimeSeconds();
  // After a report at 0.00 s, a call at 0.05 s is held back, but its bytes are already in `sent_`
  // and appear in the next report.
  if (reported_ && now - lastReport_ < kReportInterval && totalSent < bodyLength_) return;
  reported_ = true;
  lastReport_ = now;
  reportSent_(sent_);
  if (onUpload_) {
    onUpload_(UploadBodyProgress{
        .sent = std::min(std::max<std::int64_t>(totalSent, 0), bodyLength_), .total = bodyLength_});
  }
}

}  // namespace kessa
