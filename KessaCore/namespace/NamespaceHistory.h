// The local history of a file: the versions its pending saved changes produce, newest first and
// page by page, together with those of every file it replaced (an editor's safe save writes a new
// file and renames it over the old one, so the old file's changes belong to the same history).
// docs/journal-namespace.md, "Local history", describes lineage, versions and paging.
//
// Read-only: statements run inside the caller's read transaction; nothing is written. One
// operation at a time (the journal's serialization covers every call); the database and the
// store must outlive the object.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/namespace/LocalFileHistory.h"
#include "KessaCore/namespace/LocalFileVersion.h"
#include "KessaCore/namespace/NamespaceStore.h"

namespace kessa {

class NamespaceHistory {
 public:
  static constexpr const char* kChooseFile = "Choose a file to view its history.";
  static constexpr const char* kNotFound = "The saved file was not found.";
  static constexpr const char* kRefresh =
      "Refresh version history. These local changes may have finished uploading.";
  static constexpr const char* kTooManyReplacements =
      "This file has too many pending replacements. Finish uploading before viewing its complete "
      "history.";
  // Versions in one page, and nodes in one lineage.
  static constexpr std::size_t kPageSize = 200;
  static constexpr std::size_t kMaximumLineage = 1000;

  NamespaceHistory(JournalDatabase& database, NamespaceStore& store)
      : database_(database), store_(store) {}

  // One page of the history of the file `entry` names by its local or its remote inode: the 200
  // newest pending versions of its lineage, or with `before` (the id of the oldest version of the
  // previous page) the 200 newest strictly older than it. A file without a node (or the remote
  // file under a clean deleted node) has only its uploaded history. Throws KessaFailure 404
  // kNotFound (no node, no cursor, a "local:" head), 412 kRefresh (no node or the cursor's
  // change is no longer pending), 400 kChooseFile for a folder, lineage()'s and
  // historicalEntries()' failures, 422 NamespaceStore::kIntegrity (a member's newest link is not
  // its last change, a link without a pending row, versions that do not match the selection),
  // the store's and the database's failures, and Cancelled.
  LocalFileHistory fileHistory(const FileEntry& entry, const std::optional<std::string>& before,
                               std::stop_token stop = {});

  // `node` first, then every deleted file that a pending rename of a member replaced (found by
  // its barrier), each once; folders never. Throws 413 kTooManyReplacements past 1000 nodes and
  // the store's failures.
  std::vector<NamespaceNode> lineage(const NamespaceNode& node);

  // Replays `pending` (the node's links, oldest first) from the node's starting state (its base
  // or copy source, or an empty file of this device) and returns, oldest first, the version after
  // each change in `selecting`, or without a selection after each of the last `limit` changes.
  // Throws 422 NamespaceStore::kIntegrity (a payload over 8 MiB; a create of a folder or of a
  // node with a source; a write or truncation out of bounds; a restore change), the JSON
  // writer's EncodingError for attributes, and Cancelled before a change when `stop` asks.
  static std::vector<LocalFileVersion> historicalEntries(
      const NamespaceNode& node, const std::vector<NamespaceLink>& pending, std::size_t limit,
      const std::optional<std::set<Uuid>>& selecting, std::stop_token stop = {});

  // "local:" and the change's id: the head of the version a change produced.
  static std::string versionHead(const Uuid& id) { return "local:" + id.text(); }

 private:
  // A history of the uploaded file alone.
  static LocalFileHistory uploadedOnly(const FileEntry& entry);

  JournalDatabase& database_;
  NamespaceStore& store_;
};

}  // namespace kessa
