// The logic of the settings window's Storage page, without Qt: its heading, one row per drive of
// the account in the order given (its name, "<count> files · <size>", and "Mount" or, once the
// drive is mounted, "Open in File Manager"; either button asks the model to mount the drive and
// open its folder) and the note on previews. The view applies them and calls the model; nothing
// here keeps state. Stateless; safe for concurrent use.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KessaCore/records/Drive.h"

namespace varnex {

struct StorageSettingsPresenter {
  static constexpr const char* kTitle = "Cloud storage";
  static constexpr const char* kNote =
      "Previews load only the file data they need. Recent previews are kept on this device.";

  struct Row {
    std::string drive;  // the drive's id, for its button
    std::string name;
    std::string detail;
    std::string button;
    bool operator==(const Row&) const = default;
  };

  // One row per drive of `drives`, in that order; `mounted` says whether a drive (by id) is.
  static std::vector<Row> rows(const std::vector<kessa::Drive>& drives,
                               const std::function<bool(const std::string& drive)>& mounted);
  static Row rowOf(const kessa::Drive& drive, bool mounted);
};

}  // namespace varnex
