// The app's request to restore a locally saved version of a file: which restore (an id the app
// chose, so a repeated request is recognised), which account and drive, the file as the app last
// saw it, and the saved version to bring back. It crosses from the app to the journal host as
// JSON. Immutable value.
#pragma once

#include <string>

#include "KessaCore/records/FileEntry.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

namespace kessa {

struct LocalHistoryRestore {
  static constexpr const char* kNotActive = "The drive is not active.";
  static constexpr const char* kOtherJournal =
      "This restore request belongs to another account or drive.";

  Uuid id;
  std::string identity;  // the journal identity of the account and drive
  FileEntry expected;    // the restore applies to this file only
  FileEntry version;     // the `entry` of the local version to restore

  // Returns when the request is meant for the journal of `identity` and `drive`: its identity
  // equals `identity` and both entries belong to `drive`. Throws KessaFailure 403 kOtherJournal
  // otherwise.
  void checkBelongs(const std::string& identity, const std::string& drive) const;

  // {"id","identity","expected","version"}; the id in upper case.
  Json toJson() const;
  // All four keys required, the id in either letter case, others ignored. Throws DecodingError
  // otherwise.
  static LocalHistoryRestore fromJson(const Json& object);

  friend bool operator==(const LocalHistoryRestore&, const LocalHistoryRestore&) = default;
};

}  // namespace kessa
