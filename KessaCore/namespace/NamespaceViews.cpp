/*
 * Builds the lists and snapshots that callers see from the rows of fs_nodes. Broad queries run
 * here and pass through nodes(), which decodes each row with the store; lookups by path or inode
 * go to the store directly. Lists leave in canonical order, by name for one level and by path for
 * the rest, while the search snapshot keeps the order of its rows. Nothing is kept between calls,
 * so each call reads the journal again.
 */
#include "KessaCore/namespace/NamespaceViews.h"

#include <algorithm>

#include "KessaCore/namespace/NamespaceOperations.h"
#include "platform/UnicodeText.h"

namespace kessa {
namespace {

// The sort is stable, so nodes whose paths compare equal keep the order they came in.
std::vector<FileEntry> entriesByPath(const std::vector<NamespaceNode>& nodes) {
  std::vector<FileEntry> entries;
  entries.reserve(nodes.size());
  for (const NamespaceNode& node : nodes) entries.push_back(node.entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FileEntry& first, const FileEntry& second) {
                     return UnicodeText::canonicalOrder(first.path, second.path) < 0;
                   });
  return entries;
}

}  // namespace

std::vector<NamespaceNode> NamespaceViews::nodes(const std::vector<JournalRow>& rows) const {
  std::vector<NamespaceNode> result;
  result.reserve(rows.size());
  for (const JournalRow& row : rows) result.push_back(store_.node(row));
  return result;
}

// Without this check a folder whose contents were never listed could pass for an empty one.
void NamespaceViews::requireListed(const NamespaceNode& folder) {
  if (!folder.entry.isDirectory() || !folder.listed) {
    throw KessaFailure(KessaFailure::kUnavailable, NamespaceOperations::kNotLoaded);
  }
}

std::vector<FileEntry> NamespaceViews::children(const NamespaceNode& folder) {
  requireListed(folder);
  std::vector<FileEntry> children;
  for (const NamespaceNode& child : store_.children(folder.entry.path)) {
    children.push_back(child.entry);
  }
  std::stable_sort(children.begin(), children.end(),
                   [](const FileEntry& first, const FileEntry& second) {
                     return UnicodeText::canonicalOrder(first.name(), second.name()) < 0;
                   });
  return children;
}

std::vector<FileEntry> NamespaceViews::inspectFiles(const std::string& path, bool recursive) {
  const auto folder = store_.liveAt(path);
  if (!folder) throw KessaFailure(KessaFailure::kNotFound, NamespaceStore::kNotFound);
  if (!folder->entry.isDirectory()) throw KessaFailure(KessaFailure::kInvalidInput, kNotAFolder);
  if (!recursive) return children(*folder);
  // Every other live node lies below the root, so one query does here; it leaves out the root's
  // own row, as a folder is not part of its listing.
  if (path == "/") {
    return entriesByPath(
        nodes(database_.query("SELECT * FROM fs_nodes WHERE deleted=0 AND path!='/'")));
  }
  std::vector<NamespaceNode> below = store_.descendants(path, NamespaceStore::PathColumn::path);
  // Does for a subtree what deleted=0 does in the query for the root.
  std::erase_if(below, [](const NamespaceNode& node) { return node.deleted; });
  return entriesByPath(below);
}

FileEntry NamespaceViews::uploadedEntry(const FileEntry& entry) {
  // The local inode is tried first, so a node found by it wins over another whose remote inode has
  // the same value.
  auto node = store_.byInode(entry.inode);
  if (!node) node = store_.byRemoteInode(entry.inode);
  if (!node) return entry;
  // The test for a base also guards the dereference in the return below.
  if (node->deleted || node->dirty() || !node->base) {
    throw KessaFailure(KessaFailure::kConflict, kStillUploading);
  }
  return *node->base;
}

JournalSearchSnapshot NamespaceViews::searchSnapshot() {
  JournalSearchSnapshot snapshot{.generation = store_.generation()};
  for (const NamespaceNode& node : nodes(database_.query("SELECT * FROM fs_nodes"))) {
    snapshot.items.push_back(JournalSearchSnapshot::Item{
        .entry = node.entry, .base = node.base, .dirty = node.dirty(), .deleted = node.deleted});
  }
  return snapshot;
}

std::vector<FileEntry> NamespaceViews::recoverableFiles() {
  // The query does not test the deleted column, which keeps removed files in; folders are dropped
  // only after decoding.
  std::vector<NamespaceNode> dirty = nodes(database_.query("SELECT * FROM fs_nodes WHERE dirty=1"));
  std::erase_if(dirty, [](const NamespaceNode& node) { return node.entry.isDirectory(); });
  return entriesByPath(dirty);
}

}  // namespace kessa
