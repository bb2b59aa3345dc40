// One locally saved state of a file: the file as one saved change left it, and what that change
// did. Its id is the entry's head, "local:" and the change's id, which every version carries: the
// history's paging cursor and the version a restore names. Plain value.
#pragma once

#include <string>

#include "KessaCore/records/FileEntry.h"

namespace kessa {

struct LocalFileVersion {
  // The labels of the changes, shown as they stand.
  static constexpr const char* kCreated = "Created";
  static constexpr const char* kCopied = "Copied";
  static constexpr const char* kContentChanged = "Content changed";
  static constexpr const char* kResized = "Resized";
  static constexpr const char* kMoved = "Moved or renamed";
  static constexpr const char* kDeleted = "Deleted";
  static constexpr const char* kDetailsChanged = "Details changed";
  static constexpr const char* kDateChanged = "Date changed";

  FileEntry entry;        // its head is always present
  std::string operation;  // one of the labels above

  const std::string& id() const { return *entry.head; }

  friend bool operator==(const LocalFileVersion&, const LocalFileVersion&) = default;
};

}  // namespace kessa
