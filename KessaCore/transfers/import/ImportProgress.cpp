/*
 * Computes the share shown for an import and converts its progress to and from JSON.
 */
#include "KessaCore/transfers/import/ImportProgress.h"

#include <algorithm>

namespace kessa {

// With 200 bytes in total, 50 give 0.25, while 200 give 0.99 until the import is complete. A total
// of 0, as before the scan or for empty files, gives 0 and avoids dividing by zero.
double importFraction(const ImportProgress& progress, std::int64_t bytes) {
  if (progress.complete) return 1.0;
  if (progress.totalBytes < 1) return 0.0;
  return std::min(0.99, static_cast<double>(bytes) / static_cast<double>(progress.totalBytes));
}

double ImportProgress::fraction() const { return importFraction(*this, bytes); }

ImportProgress ImportProgress::fromJson(const Json& object) {
  return ImportProgress{
      .bytes = json::required<std::int64_t>(object, "bytes"),
      .totalBytes = json::required<std::int64_t>(object, "totalBytes"),
      .files = json::required<std::int64_t>(object, "files"),
      .totalFiles = json::required<std::int64_t>(object, "totalFiles"),
      .currentName = json::required<std::string>(object, "currentName"),
      .prepared = json::required<bool>(object, "prepared"),
      .complete = json::required<bool>(object, "complete"),
      .cancelled = json::required<bool>(object, "cancelled"),
  };
}

Json ImportProgress::toJson() const {
  return {{"bytes", bytes},           {"totalBytes", totalBytes},   {"files", files},
          {"totalFiles", totalFiles}, {"currentName", currentName}, {"prepared", prepared},
          {"complete", complete},     {"cancelled", cancelled}};
}

}  // namespace kessa
