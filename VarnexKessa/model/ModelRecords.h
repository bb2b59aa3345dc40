// The model's own records: the surface that shows errors, a transfer in progress, the failure that
// asks for a review of saved changes, and the reply of procedures that only acknowledge. Plain
// values.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/Json.h"

namespace varnex {

enum class AppSurface { workspace, search };

// A download, export or offline job in the transfer slot.
struct FileExportState {
  std::string id;  // a fresh UUID per job
  std::string name;
  std::int64_t total = 0;
  std::int64_t completed = 0;
  bool offline = false;

  friend bool operator==(const FileExportState&, const FileExportState&) = default;
};

// Which content of an entry a download saves: the file or folder as this computer shows it now,
// a file kept in the drive's journal (also when deleted), exactly a version the service holds, or
// a local version from the file's history.
enum class FileExportSource { current, savedLocal, cloudVersion, localVersion };

// Thrown where changes saved on this computer must be reviewed first; perform() turns it into the
// review prompt. Never shown as text.
struct SavedChangesRequireReview : std::exception {
  const char* what() const noexcept override { return "Saved changes require review."; }
};

// The reply {"ok": Bool} of "rename_drive" and "delete_drive".
struct Done {
  bool ok = false;
  // Throws kessa::DecodingError without a Bool "ok".
  static Done fromJson(const kessa::Json& object);
};

}  // namespace varnex
