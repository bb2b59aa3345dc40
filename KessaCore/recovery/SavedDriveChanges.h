// One drive's saved changes as the app shows them: the drive, its journal folder, and either the
// inspection of its journal or the message of why it could not be inspected. Two values are the
// same item when their ids are equal. Plain value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "KessaCore/journal/JournalInspection.h"

namespace kessa {

struct SavedDriveChanges {
  std::string id;                   // the drive id, as its folder is named
  std::filesystem::path directory;  // root/id/"write-journal"
  std::optional<JournalInspection> inspection;
  std::optional<std::string> issue;  // the failure's message when the inspection failed

  // True while changes of the drive may still exist only on this computer: the journal could not
  // be read, or something of it waits.
  bool needsProtection() const {
    return issue.has_value() || (inspection && inspection->pending > 0);
  }

  friend bool operator==(const SavedDriveChanges&, const SavedDriveChanges&) = default;
};

}  // namespace kessa
