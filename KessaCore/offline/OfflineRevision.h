// One verified revision of a copy folder: its record and the folder that holds it. The record is
// shared with the metadata cache and never changes. Immutable value.
#pragma once

#include <filesystem>
#include <memory>

#include "KessaCore/offline/OfflineRecord.h"

namespace kessa {

struct OfflineRevision {
  std::shared_ptr<const OfflineRecord> record;
  std::filesystem::path folder;  // the revision folder: copy folder / ("copy-" + revision)
};

}  // namespace kessa
