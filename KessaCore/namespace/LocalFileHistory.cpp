/*
 * Derives two results from one history page without touching the journal: the distinct uploaded
 * files behind it, in a stable order, and the cursor with which a reader asks for the page after
 * it.
 */
#include "KessaCore/namespace/LocalFileHistory.h"

#include <set>

namespace kessa {

std::vector<FileEntry> LocalFileHistory::uploadedSources() const {
  std::vector<FileEntry> sources;
  std::set<std::string> seen;
  const auto add = [&](const FileEntry& entry) {
    if (seen.insert(entry.drive + ":" + entry.inode).second) sources.push_back(entry);
  };
  if (uploaded) add(*uploaded);
  for (const FileEntry& ancestor : uploadedAncestors) add(ancestor);
  return sources;
}

std::optional<std::string> LocalFileHistory::nextCursor() const {
  if (!hasEarlierChanges || changes.empty()) return std::nullopt;
  return changes.back().id();
}

}  // namespace kessa
