// One folder's listing as the service gave it, saved with an offline copy. Its JSON form is
// described in docs/offline-store.md. Immutable value.
#pragma once

#include <optional>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "platform/Json.h"

namespace kessa {

struct OfflineDirectory {
  FileEntry entry = {};                  // the folder itself
  std::vector<FileEntry> children = {};  // in the order the listing was saved
  std::optional<double> observedAt =
      {};  // seconds since 1970, taken just before the folder was asked

  // Equal entries and children (texts canonically); `observedAt` takes no part.
  friend bool operator==(const OfflineDirectory& first, const OfflineDirectory& second);

  // Throws DecodingError when a required key is missing or a value is malformed.
  static OfflineDirectory fromJson(const Json& object);
  // An absent `observedAt` is left out.
  Json toJson() const;
};

}  // namespace kessa
