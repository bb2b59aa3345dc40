// How far one export of drive content to local disk has come. Immutable value.
#pragma once

#include <cstdint>
#include <functional>

namespace kessa {

struct FileExportProgress {
  std::int64_t completed = 0;  // bytes done so far
  std::int64_t total = 0;      // bytes of the whole export

  friend bool operator==(const FileExportProgress&, const FileExportProgress&) = default;
};

// A caller's observer of an export; called on the thread that runs the export.
using FileExportObserver = std::function<void(const FileExportProgress&)>;

}  // namespace kessa
