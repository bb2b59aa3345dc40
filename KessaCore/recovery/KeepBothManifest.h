// The manifest "recovery.json" of a keep-both recovery folder: one object per copied item, in
// the plan's order, mapping the copy to the item it came from. Its text is a fixed form that
// tools the user runs may read: keys sorted at every level, two-space indentation, " : " between
// key and value, "\/" for every "/" inside a string, no final line feed. Never change it.
//
// An item counts as queued again only once the journal holds its copy: a manifest written
// before that (or after a failed update) says every item is archived only, and names no
// recovered path. Plain value; safe for concurrent use once built.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "platform/Bytes.h"

namespace kessa {

class KeepBothManifest {
 public:
  // Stored in every manifest: never change.
  static constexpr int kFormat = 2;
  static constexpr const char* kFileName = "recovery.json";

  struct Item {
    FileEntry entry;                           // the item as the journal showed it
    std::string localFile;                     // "Files/..." or "Removed/<n>/<name>"
    std::string sha256;                        // of the copy; "" for a folder
    std::optional<std::string> recoveredPath;  // the drive path its copy is queued under
  };

  explicit KeepBothManifest(std::vector<Item> items) : items_(std::move(items)) {}

  // The manifest's text. With `queued` false every item is "archivedOnly" and no
  // "recoveredPath" is written; with `queued` true the items with a recovered path are
  // written as queued. Throws EncodingError for text that is not valid UTF-8.
  std::string text(bool queued) const;

 private:
  std::vector<Item> items_;
};

}  // namespace kessa
