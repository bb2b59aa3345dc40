// The app's request to restore a locally saved version of a file, sent over a drive's
// local-history control socket to the journal host that holds the drive's journal: a fresh id
// per user action (so a repeated delivery restores once), the journal identity of the account and
// drive, the file as the app last saw it, and the version to restore. Immutable value.
#pragma once

#include <string>

#include "KessaCore/client/records/FileEntry.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

namespace kessa {

struct LocalHistoryRestore {
  static constexpr const char* kNotActive = "The drive is not active.";
  static constexpr const char* kOtherJournal =
      "This restore request belongs to another account or drive.";

  Uuid id;               // chosen by the app, one per user action
  std::string identity;  // the journal identity of the account and drive
  FileEntry expected;    // the file as the app last saw it
  FileEntry version;     // the entry of the local version to restore

  // Returns when the request is meant for the journal of `identity` and `drive`: its identity
  // equals `identity` and both entries belong to `drive`. Throws KessaFailure 403 kOtherJournal
  // otherwise.
  void checkBelongs(const std::string& identity, const std::string& drive) const;

  // {"id","identity","expected","version"}; the id in upper case.
  Json toJson() const;
  // All four keys required, others ignored; the id in either letter case. Throws DecodingError
  // otherwise.
  static LocalHistoryRestore fromJson(const Json& object);

  friend bool operator==(const LocalHistoryRestore&, const LocalHistoryRestore&) = default;
};

}  // namespace kessa
