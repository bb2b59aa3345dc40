// The read-only views of a drive's namespace that the app takes of a journal, as a rule through
// its own read-only connection while the journal host goes on writing: the saved tree one level
// or a whole subtree deep, the service's version under a file, every node with the generation
// (for search), and the files whose unsent changes can be saved elsewhere.
//
// Reads only, inside the caller's read transaction, so each view shows one committed state. One
// call at a time under the journal's lock; the database and the store must outlive the object.
#pragma once

#include <string>
#include <vector>

#include "KessaCore/namespace/NamespaceStore.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/recovery/JournalSearchSnapshot.h"

namespace kessa {

class NamespaceViews {
 public:
  static constexpr const char* kNotAFolder = "Cannot browse a file as a folder.";
  static constexpr const char* kStillUploading =
      "Wait for this item to finish uploading before keeping it offline.";

  NamespaceViews(JournalDatabase& database, NamespaceStore& store)
      : database_(database), store_(store) {}

  // Throws 503 NamespaceOperations::kNotLoaded unless `folder` is a folder that was listed.
  static void requireListed(const NamespaceNode& folder);
  // The live children of the listed folder `folder`, sorted by name in canonical code-point
  // order. Throws 503 NamespaceOperations::kNotLoaded for a file or a folder never listed.
  std::vector<FileEntry> children(const NamespaceNode& folder);

  // The live entries below the folder at `path`: its children, or with `recursive` every live
  // node below it whether or not the folders on the way were listed, sorted by path. Throws 404
  // NamespaceStore::kNotFound for no live node at `path`, 400 kNotAFolder for a file, children()'s
  // 503 (one level only), and the store's 422.
  std::vector<FileEntry> inspectFiles(const std::string& path, bool recursive);

  // The service's version of `entry` (found by local or remote inode): `entry` itself when the
  // journal holds nothing of it, the base of a live clean node. Throws 409 kStillUploading for a
  // node that is removed, dirty or without a base; the store's 422.
  FileEntry uploadedEntry(const FileEntry& entry);

  // Every node, removed ones included, in table order, with the generation. Throws the store's
  // 422 for any damaged row or an unreadable generation.
  JournalSearchSnapshot searchSnapshot();

  // Every file (not folder) that holds unsent changes, removed ones included, sorted by path.
  // Throws the store's 422.
  std::vector<FileEntry> recoverableFiles();

 private:
  std::vector<NamespaceNode> nodes(const std::vector<JournalRow>& rows) const;

  JournalDatabase& database_;
  NamespaceStore& store_;
};

}  // namespace kessa
