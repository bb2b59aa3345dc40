// One page of a file's local history: the file now, its uploaded state, up to one page of its
// locally saved versions newest first, and the uploaded states of the files it replaced, whose
// uploaded histories belong to its own. Built by JournalNamespace::fileHistory; a reader pages
// with nextCursor() and starts again from the first page when current() or uploadedSources()
// of a later page differ from the first page's. Plain value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KessaCore/namespace/LocalFileVersion.h"
#include "KessaCore/records/FileEntry.h"

namespace kessa {

struct LocalFileHistory {
  FileEntry current = {};                      // the file with its pending changes applied
  std::optional<FileEntry> uploaded = {};      // its last uploaded state; none: never uploaded
  std::vector<LocalFileVersion> changes = {};  // this page, newest first
  bool hasPendingChanges = false;              // changes not yet uploaded
  bool hasEarlierChanges = false;              // more versions beyond this page
  std::vector<FileEntry> uploadedAncestors =
      {};  // uploaded states of replaced files, lineage order

  // `uploaded`, then `uploadedAncestors`, each drive and inode once (the first one kept).
  std::vector<FileEntry> uploadedSources() const;
  // The `before` of the next page: the id of the last version, when there are earlier ones and
  // this page holds any; else none.
  std::optional<std::string> nextCursor() const;

  friend bool operator==(const LocalFileHistory&, const LocalFileHistory&) = default;
};

}  // namespace kessa
