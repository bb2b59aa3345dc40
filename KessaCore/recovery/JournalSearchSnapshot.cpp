/*
 * Lays a drive's local tree over search results. extraQueries() names the old folder locations to
 * search as well, because the service still knows the entries there by their old paths. merge()
 * moves such results to the new location, drops those that local changes replace and adds the
 * matching local changes. cached() answers from the items alone. Paths are compared in canonical
 * form, so two spellings of one path count as the same place.
 */
#include "KessaCore/recovery/JournalSearchSnapshot.h"

#include <algorithm>
#include <map>

#include "platform/UnicodeText.h"

namespace kessa {
namespace {

using Item = JournalSearchSnapshot::Item;

// The same characters, letter case aside, in one canonical spelling.
std::string folded(std::string_view text) {
  return UnicodeText::simpleCaseFolded(UnicodeText::nfc(text));
}

// The platform's substring search finds no empty text, so an empty query matches nothing.
bool matches(const FileEntry& entry, const std::string& foldedQuery) {
  return !foldedQuery.empty() && entry.path != "/" &&
         folded(entry.path).find(foldedQuery) != std::string::npos;
}

bool isMovedFolder(const Item& item) {
  return item.dirty && !item.deleted && item.entry.kind == "directory" && item.base &&
         !UnicodeText::canonicallyEqual(item.entry.path, item.base->path);
}

// Longest old path first, so the innermost moved folder wins.
std::vector<const Item*> movedFolders(const std::vector<Item>& items) {
  std::vector<const Item*> moved;
  for (const Item& item : items) {
    if (isMovedFolder(item)) moved.push_back(&item);
  }
  // merge() stops at the first folder that fits, so the order decides. With "/a" and "/a/b" both
  // moved, the result "/a/b/x" lies under both, and "/a/b" must be tried first.
  std::stable_sort(moved.begin(), moved.end(), [](const Item* first, const Item* second) {
    return UnicodeText::graphemeCount(first->base->path) >
           UnicodeText::graphemeCount(second->base->path);
  });
  return moved;
}

std::vector<FileEntry> sortedByPath(std::vector<FileEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
    return UnicodeText::canonicalOrder(a.path, b.path) < 0;
  });
  return entries;
}

}  // namespace

std::vector<std::string> JournalSearchSnapshot::extraQueries() const {
  std::vector<std::string> prefixes;
  for (const Item* folder : movedFolders(items)) prefixes.push_back(folder->base->path + "/");
  // Shortest first, so an outer location is already kept when one inside it is tested: "/a/" is
  // kept, then "/a/b/" is dropped. The "/" at the end keeps "/ab/" from counting as inside "/a/".
  std::stable_sort(prefixes.begin(), prefixes.end(),
                   [](const std::string& first, const std::string& second) {
                     return UnicodeText::graphemeCount(first) < UnicodeText::graphemeCount(second);
                   });
  std::vector<std::string> kept;
  for (const std::string& prefix : prefixes) {
    const bool inside = std::any_of(kept.begin(), kept.end(), [&](const std::string& outer) {
      return UnicodeText::canonicallyStartsWith(prefix, outer);
    });
    if (!inside) kept.push_back(prefix);
  }
  return kept;
}

DriveSearchResults JournalSearchSnapshot::cached(const std::string& query) const {
  const std::string foldedQuery = folded(query);
  DriveSearchResults results{.entries = {}, .pendingInodes = {}, .cachedOnly = true};
  for (const Item& item : items) {
    if (!item.deleted && matches(item.entry, foldedQuery)) results.entries.push_back(item.entry);
    // Dirty items are listed here whether or not they match or are deleted, while merge() lists
    // matching entries alone.
    if (item.dirty) results.pendingInodes.insert(item.entry.inode);
  }
  results.entries = sortedByPath(std::move(results.entries));
  return results;
}

DriveSearchResults JournalSearchSnapshot::merge(const std::vector<FileEntry>& results,
                                                const std::string& query) const {
  const std::string foldedQuery = folded(query);
  std::map<std::string, const Item*> byBaseInode;
  std::set<std::string> localPaths;  // in NFC
  for (const Item& item : items) {
    // Results are looked up by the inode of the service's version, which may differ from the
    // node's local one. If two items share a base inode, emplace keeps the first.
    if (item.base) byBaseInode.emplace(item.base->inode, &item);
    if (item.dirty && !item.deleted) localPaths.insert(UnicodeText::nfc(item.entry.path));
  }
  const std::vector<const Item*> moved = movedFolders(items);

  // Keyed by the NFC path, so canonically equal spellings are one place.
  std::map<std::string, FileEntry> byPath;
  DriveSearchResults merged{.entries = {}, .pendingInodes = {}, .cachedOnly = false};
  for (const FileEntry& result : results) {
    const auto indexed = byBaseInode.find(result.inode);
    const Item* item = indexed == byBaseInode.end() ? nullptr : indexed->second;
    // What the service has of a node with unsent changes is out of date. The loop over the items
    // below adds the node back if it is live and matches; a deleted one stays out.
    if (item && item->dirty) continue;
    FileEntry entry = result;
    // With "/a" moved to "/b", the result "/a/x.txt" loses the bytes of "/a" and gets "/b" in
    // front, giving "/b/x.txt".
    for (const Item* folder : moved) {
      const std::string oldPrefix = folder->base->path + "/";
      if (!UnicodeText::canonicallyStartsWith(result.path, oldPrefix)) continue;
      // In NFC both, the prefix ends at "/": dropping its bytes drops its characters.
      entry.path =
          folder->entry.path +
          UnicodeText::nfc(result.path).substr(UnicodeText::nfc(folder->base->path).size());
      break;
    }
    const std::string key = UnicodeText::nfc(entry.path);
    // Tested after the move, since the new path is the one that can meet a local change; the local
    // entry then takes the place.
    if (localPaths.contains(key)) continue;
    // Must come before the inode is added to pendingInodes, so that the set and the entry name the
    // node alike.
    if (item) entry.inode = item->entry.inode;
    // The moved path is what counts: a result found through the old folder name alone drops out
    // here.
    if (!matches(entry, foldedQuery)) continue;
    // The path differs only after a move, so an entry without changes of its own is still pending
    // when its folder is.
    if (entry.path != result.path) merged.pendingInodes.insert(entry.inode);
    byPath.insert_or_assign(key, std::move(entry));
  }
  for (const Item& item : items) {
    if (!item.dirty || item.deleted || !matches(item.entry, foldedQuery)) continue;
    byPath.insert_or_assign(UnicodeText::nfc(item.entry.path), item.entry);
    merged.pendingInodes.insert(item.entry.inode);
  }
  for (auto& [path, entry] : byPath) merged.entries.push_back(std::move(entry));
  // The map is in byte order of its keys; sorting again gives the same order as cached().
  merged.entries = sortedByPath(std::move(merged.entries));
  return merged;
}

}  // namespace kessa
