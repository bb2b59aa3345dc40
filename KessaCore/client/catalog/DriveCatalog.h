// The account's drives as last fetched, with the time of fetching: what the app shows when the
// service cannot be reached. Saved in the form described in docs/saved-drive-catalog.md.
// Immutable value apart from `offline`.
#pragma once

#include <vector>

#include "KessaCore/records/Drive.h"
#include "platform/Date.h"
#include "platform/Json.h"

namespace kessa {

struct DriveCatalog {
  static constexpr std::size_t kMaximumDrives = 10'000;
  static constexpr std::size_t kMaximumNameBytes = 4'096;

  std::vector<Drive> drives;  // in the service's order
  Date savedAt;
  // True only on a catalog answered from the saved file instead of the service.
  bool offline = false;

  // Throws KessaFailure 422 "The saved drive list could not be verified. Reconnect to refresh
  // it." unless: at most 10,000 drives, no id twice, a finite savedAt, and every drive with an
  // identity for id, a name of 1 to 4,096 UTF-8 bytes and no negative size or file count.
  void validate() const;

  // All three keys are required. Throws DecodingError.
  static DriveCatalog fromJson(const Json& object);
  Json toJson() const;
};

}  // namespace kessa
