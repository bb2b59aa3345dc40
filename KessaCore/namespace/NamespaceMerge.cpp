/*
 * Brings what the service or an offline copy reports into the stored tree, yielding wherever a
 * local change is pending. Listings pass through holdable, then rememberEntries, which sets aside
 * unchanged entries, merges the others one by one and, for a complete listing, forgets the
 * children that were not in it. An offline listing either takes that same path with its own date
 * or only adds unseen children. Nodes are hidden rather than erased, and their observation dates
 * decide whether a dated listing may still touch them. A successful merge raises the store's
 * generation.
 */
#include "KessaCore/namespace/NamespaceMerge.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/journal/JournalPath.h"

namespace kessa {
namespace {

// Later than the listing taken at `time`.
bool newer(const NamespaceNode& node, double time) { return node.observedAt.value_or(0) > time; }

// A text shorter than the prefix compares unequal, so no length check is needed.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

KessaFailure integrity() { return NamespaceStore::integrityFailure(); }

// A live node in place that merging `entry` would leave as it is, but for its date.
bool sameAsListed(const NamespaceNode& node, const FileEntry& entry) {
  if (node.deleted || node.entry.path != entry.path || node.base != entry) return false;
  // A node created here has an inode of its own, unlike the service's, so that field is evened out
  // before the entries are compared whole.
  FileEntry seen = entry;
  seen.inode = node.entry.inode;
  return node.entry == seen;
}

}  // namespace

void NamespaceMerge::checkEntry(const FileEntry& entry) const {
  const bool valid = entry.drive == store_.drive() && !entry.inode.empty() && entry.size >= 0 &&
                     std::isfinite(entry.modified) &&
                     (entry.kind == "file" || entry.kind == "directory") &&
                     (entry.path != "/" || entry.isDirectory());
  if (!valid) throw KessaFailure(KessaFailure::kInvalidData, kInvalidEntry);
  if (entry.path != "/") {
    // This Create command is never stored; it only applies the path rules of saved changes to a
    // listed path. The root is exempt.
    JournalCommand(JournalCommand::Create{entry.path, entry.isDirectory(), std::nullopt})
        .validate({});
  }
}

void NamespaceMerge::checkListing(const std::vector<FileEntry>& entries,
                                  const FileEntry& directory) {
  // The sets catch two entries with the same path or the same inode: insert reports false for the
  // second one, and the whole listing is refused.
  std::set<std::string> paths;
  std::set<std::string> inodes;
  bool fits = directory.isDirectory();
  for (const FileEntry& entry : entries) {
    fits = fits && paths.insert(entry.path).second && inodes.insert(entry.inode).second &&
           entry.path != directory.path && NamespaceStore::parentPath(entry.path) == directory.path;
  }
  if (!fits) throw KessaFailure(KessaFailure::kInvalidData, kListingMismatch);
}

// None means that every entry can be held, which spares the caller a copy; an empty list means
// that none can.
std::optional<std::vector<FileEntry>> NamespaceMerge::holdable(
    const std::vector<FileEntry>& entries, const std::optional<std::string>& folder,
    std::vector<std::string>* leftOut) {
  const auto holds = [&](const FileEntry& entry) {
    return (entry.path == "/" || JournalPath::isValid(entry.path)) &&
           (!folder || NamespaceStore::parentPath(entry.path) == *folder);
  };
  if (std::all_of(entries.begin(), entries.end(), holds)) return std::nullopt;
  std::vector<FileEntry> kept;
  for (const FileEntry& entry : entries) {
    if (holds(entry)) {
      kept.push_back(entry);
    } else if (leftOut != nullptr) {
      leftOut->push_back(entry.path);
    }
  }
  return kept;
}

bool NamespaceMerge::rememberEntries(const std::vector<FileEntry>& listed,
                                     const std::optional<FileEntry>& directory,
                                     std::optional<std::int64_t> generation,
                                     std::optional<double> observedAt,
                                     std::vector<std::string>* shown,
                                     std::vector<std::string>* leftOut) {
  // A name no drive path can hold must not refuse the whole listing: the rest is served.
  const std::optional<std::vector<FileEntry>> kept =
      holdable(listed, directory ? std::optional(directory->path) : std::nullopt, leftOut);
  const std::vector<FileEntry>& entries = kept ? *kept : listed;
  const auto show = [&](const FileEntry& entry, const std::string& inode) {
    if (shown != nullptr && !entry.isDirectory()) shown->push_back(inode);
  };
  const double time = observedAt.value_or(clock_.wallSeconds());
  // Only a dated listing can be too old for a node; an undated one never yields on account of
  // time.
  const auto tooNew = [&](const NamespaceNode& node) { return observedAt && newer(node, time); };
  // Both refusals come before the first write, so returning false leaves the tree as it was.
  if (generation && *generation != store_.generation()) return false;
  std::optional<NamespaceNode> listedFolder;
  if (directory) {
    listedFolder = store_.byRemoteInode(directory->inode);
    if (listedFolder && listedFolder->entry.path != directory->path &&
        store_.isProtected(*listedFolder)) {
      return false;
    }
  }

  // A complete listing of a folder known at its path is first compared with the folder's
  // children, read at once: entries that would leave their node as it is but for its date (all
  // of them, when nothing changed) are neither looked up again nor written, their nodes only kept
  // from room-making. A refresh of a large folder, which every change to the drive waits behind,
  // thus stays short.
  std::optional<std::vector<NamespaceNode>> present;
  // Holds addresses of elements of `entries` and of `directory`, so neither may change or move
  // before the merge loop below has finished.
  std::set<const FileEntry*> unchanged;
  if (listedFolder && !listedFolder->deleted && listedFolder->entry.path == directory->path) {
    present = store_.children(directory->path);
    // The folder joins its children just for the comparison and is popped again afterwards, as the
    // sweep at the end must see children only. It is added before byBase takes addresses, because
    // growing the vector could move the nodes.
    present->push_back(*listedFolder);
    std::map<std::string, const NamespaceNode*> byBase;
    for (const NamespaceNode& node : *present) {
      if (node.base) byBase.emplace(node.base->inode, &node);
    }
    const auto compare = [&](const FileEntry& entry) {
      const auto found = byBase.find(entry.inode);
      if (found == byBase.end() || !sameAsListed(*found->second, entry)) return;
      checkEntry(entry);
      store_.pin(found->second->entry.inode);
      unchanged.insert(&entry);
      show(entry, found->second->entry.inode);
    };
    for (const FileEntry& entry : entries) compare(entry);
    compare(*directory);
    present->pop_back();
  }

  std::vector<const FileEntry*> all;
  for (const FileEntry& entry : entries) all.push_back(&entry);
  if (directory) all.push_back(&*directory);
  bool mergedOne = false;
  for (const FileEntry* listed : all) {
    if (unchanged.count(listed) != 0) continue;
    mergedOne = true;
    const FileEntry& entry = *listed;
    checkEntry(entry);
    // The service's inode is tried first, then the node's own: a file created here keeps its local
    // inode even after its base carries the service's.
    auto existing = store_.byRemoteInode(entry.inode);
    if (!existing) existing = store_.byInode(entry.inode);
    // A live node keeps its path to itself, so a known node already in place is the occupant.
    const auto occupant = existing && !existing->deleted && existing->entry.path == entry.path
                              ? existing
                              : store_.liveAt(entry.path);
    // True when another node holds the entry's path, for example when the service replaced "/a" by
    // a new file with a new inode.
    const bool displaced =
        occupant && (!existing || occupant->entry.inode != existing->entry.inode);
    // The local or newer occupant keeps the path, and the listed entry is skipped without failing
    // the merge.
    if (displaced && (tooNew(*occupant) || store_.isProtected(*occupant))) continue;
    if (!existing) {
      if (occupant) forget(*occupant);
      store_.save(NamespaceNode{.base = entry, .entry = entry, .observedAt = time});
      show(entry, entry.inode);
      continue;
    }
    NamespaceNode node = *existing;
    // Tested before the occupant is forgotten, so an entry that is skipped costs no other node its
    // place.
    if (tooNew(node) || store_.isProtected(node)) continue;
    if (displaced) forget(*occupant);
    // The subtree is found by the old path and moves before the folder itself is saved under the
    // new one.
    if (node.entry.isDirectory() && node.entry.path != entry.path) {
      moveRememberedChildren(node.entry.path, entry.path, time);
    }
    node.base = entry;
    // The node's own inode survives the new entry, since saved links are filed under it.
    const std::string inode = node.entry.inode;
    node.entry = entry;
    node.entry.inode = inode;
    node.deleted = false;
    node.observedAt = time;
    store_.save(node);
    show(entry, inode);
  }

  if (!directory) {
    store_.raiseGeneration();
    return true;
  }
  checkListing(entries, *directory);
  // Read again because the loop may have saved the folder. None is found when its entry was
  // skipped in favour of an occupant, and the merge then fails.
  auto folder = store_.byRemoteInode(directory->inode);
  if (!folder || !folder->entry.isDirectory()) throw integrity();
  std::set<std::string> listedInodes;
  for (const FileEntry& entry : entries) listedInodes.insert(entry.inode);
  // With no entry merged one by one, the children read first are still the folder's.
  if (mergedOne || !present) present = store_.children(folder->entry.path);
  for (const NamespaceNode& child : *present) {
    // A child without a base was never reported by the service, so its absence from the listing
    // proves nothing. One whose base inode is listed stays too, even if its own entry was skipped.
    const bool keep = tooNew(child) || store_.isProtected(child) || !child.base ||
                      listedInodes.count(child.base->inode) != 0;
    if (!keep) forget(child);
  }
  folder->listed = true;
  // The date never runs backwards: a listing of time 100 leaves a folder observed at 250 at 250.
  folder->observedAt = std::max(time, folder->observedAt.value_or(0));
  store_.save(*folder);
  store_.raiseGeneration();
  return true;
}

// Does not test the given node for protection; callers do so first. Descendants are tested here,
// and a protected one throws after earlier nodes were saved, which the caller's rollback undoes.
void NamespaceMerge::forget(NamespaceNode node) {
  const double now = clock_.wallSeconds();
  node.deleted = true;
  // Dated now, so that a listing observed earlier finds the node too new and cannot revive it.
  node.observedAt = now;
  store_.save(node);
  if (!node.entry.isDirectory()) return;
  for (NamespaceNode below :
       store_.descendants(node.entry.path, NamespaceStore::PathColumn::path)) {
    if (below.deleted) continue;
    if (store_.isProtected(below)) throw KessaFailure(KessaFailure::kConflict, kPendingMustStay);
    below.deleted = true;
    below.observedAt = now;
    store_.save(below);
  }
}

void NamespaceMerge::moveRememberedChildren(const std::string& from, const std::string& to,
                                            double observedAt) {
  // The slash keeps a base at "/ab/x" from counting as below "/a".
  const std::string fromPrefix = from + "/";
  for (NamespaceNode moved : store_.descendants(from, NamespaceStore::PathColumn::path)) {
    // Moving "/a" to "/b/c" cuts two characters off "/a/x/y" and gives "/b/c/x/y".
    const std::string path = to + moved.entry.path.substr(from.size());
    // A deleted node takes no room in the visible tree, so it moves without looking for an
    // occupant.
    if (!moved.deleted) {
      if (const auto occupant = store_.liveAt(path);
          occupant && occupant->entry.inode != moved.entry.inode) {
        if (store_.isProtected(*occupant)) {
          throw KessaFailure(KessaFailure::kConflict, kMoveConflict);
        }
        forget(*occupant);
      }
    }
    moved.entry.path = path;
    // A base that lay elsewhere keeps its path, as the move says nothing about it.
    if (moved.base && startsWith(moved.base->path, fromPrefix)) {
      moved.base->path = to + moved.base->path.substr(from.size());
    }
    moved.observedAt = observedAt;
    store_.save(moved);
  }
}

void NamespaceMerge::rememberOfflineDirectory(const OfflineDirectory& listing,
                                              std::vector<std::string>* leftOut) {
  const FileEntry& folder = listing.entry;
  const std::optional<std::vector<FileEntry>> kept =
      holdable(listing.children, folder.path, leftOut);
  const std::vector<FileEntry>& children = kept ? *kept : listing.children;
  bool valid = folder.isDirectory() && folder.drive == store_.drive();
  for (const FileEntry& child : children) valid = valid && child.drive == store_.drive();
  if (!valid) throw integrity();

  auto known = store_.byRemoteInode(folder.inode);
  if (!known) known = store_.anyAt(folder.path);
  if (known) {
    // Without a base, the node's own inode stands for its identity.
    const std::string& identity = known->base ? known->base->inode : known->entry.inode;
    if (known->deleted || known->dirty() || known->entry.path != folder.path ||
        identity != folder.inode) {
      return;
    }
  }
  // An infinite or NaN date counts as undated, and an equal date is not newer: a listing of time
  // 200 is not fresh for a folder observed at 200.
  const bool fresh = listing.observedAt && std::isfinite(*listing.observedAt) &&
                     (!known || !known->observedAt || *known->observedAt < *listing.observedAt);
  if (fresh) {
    rememberEntries(children, folder, std::nullopt, listing.observedAt);
    return;
  }
  if (!known) {
    // The unknown folder is saved alone first, so that it is live at its path when it is marked
    // listed below.
    rememberEntries({folder}, std::nullopt, std::nullopt, std::nullopt);
  } else if (known->listed) {
    return;
  }
  std::vector<FileEntry> unseen;
  for (const FileEntry& child : children) {
    // A node found under the child's inode or at its path rules the child out, so old data never
    // replaces what the tree already holds.
    if (!store_.byRemoteInode(child.inode) && !store_.anyAt(child.path)) unseen.push_back(child);
  }
  // Passed without the folder, so that this partial list is not taken for a complete one and no
  // child is forgotten.
  rememberEntries(unseen, std::nullopt, std::nullopt, std::nullopt);
  auto node = store_.liveAt(folder.path);
  if (!node || !node->entry.isDirectory()) throw integrity();
  node->listed = true;
  store_.save(*node);
  store_.raiseGeneration();
}

}  // namespace kessa
