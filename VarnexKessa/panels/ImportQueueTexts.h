// The import panel's words for the queue's state: the header's title and detail over every job,
// each job's status line, its bar's fraction and its buttons. Plain functions of their inputs;
// stateless and safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KessaCore/transfers/import/ImportJob.h"
#include "KessaCore/transfers/import/ImportUploadActivity.h"

namespace varnex {

class ImportQueueTexts {
 public:
  static constexpr const char* kNeedsAttention = "Import needs attention";
  static constexpr const char* kPaused = "Imports paused";
  static constexpr const char* kWaitingToRetry = "Imports waiting to retry";
  static constexpr const char* kWaitingForConnection = "Waiting for connection";
  static constexpr const char* kImporting = "Importing";
  static constexpr const char* kImports = "Imports";

  // A row's buttons, in the order they stand.
  enum class Button { pause, resume, retry, cancel };
  static constexpr const char* kPause = "Pause";
  static constexpr const char* kResume = "Resume";
  static constexpr const char* kRetry = "Retry";
  static constexpr const char* kCancel = "Cancel";
  static const char* label(Button button);

  // Times of day are written in `locale` and `timeZone` (empty: the user's).
  struct Where {
    std::string locale;
    std::string timeZone;
  };

  using Activity = std::optional<kessa::ImportUploadActivity>;
  static std::string title(const std::vector<kessa::ImportJob>& jobs, bool connectionAvailable);
  static std::string detail(const std::vector<kessa::ImportJob>& jobs, const Activity& activity);
  static std::string status(const kessa::ImportJob& job, const Activity& activity,
                            bool connectionAvailable, const Where& where);
  // The bar of an unfinished job: 1 only once it is complete, else at most 0.99.
  static double fraction(const kessa::ImportJob& job, const Activity& activity);
  static std::vector<Button> buttons(const kessa::ImportJob& job);
};

}  // namespace varnex
