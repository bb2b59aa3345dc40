// Turns the HTTP layer's reports of request-body bytes going out into the reports the request
// path makes: the running total to the metrics, and UploadBodyProgress to the caller's
// observer, at most once per 0.1 s of the uptime clock, the first time always, and always when
// the body is complete. Lives for one exchange; used by the thread that runs it.
#pragma once

#include <cstdint>
#include <functional>

#include "KessaCore/records/UploadBodyProgress.h"
#include "platform/Clock.h"

namespace kessa {

class UploadProgressReporter {
 public:
  static constexpr double kReportInterval = 0.1;

  // `reportSent` receives the running total; `onUpload` may be empty. Both, and `clock`, must
  // outlive the reporter.
  UploadProgressReporter(std::int64_t bodyLength, std::function<void(std::int64_t)> reportSent,
                         const UploadObserver& onUpload, const Clock& clock);

  // The HTTP layer's report: `bytes` went out in this call, `totalSent` in all.
  void bodySent(std::int64_t bytes, std::int64_t totalSent);
  // Body bytes sent so far.
  std::int64_t sent() const { return sent_; }

 private:
  const std::int64_t bodyLength_;
  const std::function<void(std::int64_t)> reportSent_;
  const UploadObserver& onUpload_;
  const Clock& clock_;
  std::int64_t sent_ = 0;
  bool reported_ = false;
  double lastReport_ = 0;
};

}  // namespace kessa
