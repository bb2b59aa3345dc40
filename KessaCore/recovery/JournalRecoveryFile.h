// One local version prepared for keep-both recovery: the bytes of a plan member, preserved in a
// local file (or, for a folder, a local folder) outside the journal, with the checksum taken
// while they were written, and the drive path its copy is queued under. The app builds one per
// member of the plan's files(), in that order. Plain value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "KessaCore/records/FileEntry.h"

namespace kessa {

struct JournalRecoveryFile {
  FileEntry entry = {};          // the plan member's entry
  std::filesystem::path source;  // the preserved file, or the folder made for a folder
  std::string checksum;          // SHA-256 of the bytes, 64 lowercase hex digits; "" for a folder
  std::optional<std::string> destination = {};  // the copy's new drive path: exactly for uploads()

  friend bool operator==(const JournalRecoveryFile&, const JournalRecoveryFile&) = default;
};

}  // namespace kessa
