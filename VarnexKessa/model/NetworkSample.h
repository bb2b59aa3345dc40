// One sample of what the mounted drives report, taken off the main thread: each drive that counts
// as mounted (its controller's mount point has a row in the mount table that is the drive's own:
// an extension mount, or its helper's SMB mount whose session still runs) has its recent uploads
// (file-sync.json) and transfer counters (network.json) read from its private folder through the
// bounded private-file reader; a missing, unsafe, oversized or undecodable file leaves that drive
// out of that part of the sample. Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/journal/FileSyncActivity.h"
#include "VarnexKessa/mount/MountSystem.h"

namespace varnex {

struct NetworkSample {
  // A controller as the sample sees it.
  struct Drive {
    std::optional<std::string> mountPath;
    std::optional<std::filesystem::path> resource;
  };

  std::vector<kessa::FileSyncActivity::Item> uploads;  // in the drives' order, then the files'
  std::int64_t receivedBytes = 0;
  std::int64_t sentBytes = 0;

  // Reads the table once, then each mounted drive's files, at most `maximumBytes` each.
  static NetworkSample take(const MountSystem& system, const std::vector<Drive>& drives,
                            std::int64_t maximumBytes);
  // The records worth showing at `now`: active, failed, or updated less than 6 s before, newest
  // first, records of equal times in their order.
  static std::vector<kessa::FileSyncActivity::Item> recent(
      std::vector<kessa::FileSyncActivity::Item> items, double now);
};

}  // namespace varnex
