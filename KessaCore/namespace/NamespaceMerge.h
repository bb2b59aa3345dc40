// Merges folder listings and single entries from the service, and folder listings kept with
// offline copies, into a drive's namespace without hiding or overwriting a local change that
// still waits for upload: a protected node (dirty, or a folder with a dirty node below it) is
// never changed by a merge. docs/journal-namespace.md, "Listings", gives the rules.
//
// Paths are compared byte for byte. Statements run inside the caller's write transaction; a
// failure leaves the caller to roll back, so a failed merge leaves nothing of the entries
// already processed. One operation at a time; the store and the clock must outlive the merge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/namespace/NamespaceStore.h"
#include "KessaCore/offline/OfflineDirectory.h"
#include "platform/Clock.h"

namespace kessa {

class NamespaceMerge {
 public:
  static constexpr const char* kInvalidEntry = "Invalid remote filesystem entry.";
  static constexpr const char* kListingMismatch =
      "The remote listing does not match its directory.";
  static constexpr const char* kPendingMustStay =
      "Pending files must remain visible until their conflict is resolved.";
  static constexpr const char* kMoveConflict = "A remote move conflicts with pending local files.";

  NamespaceMerge(NamespaceStore& store, const Clock& clock) : store_(store), clock_(clock) {}

  // Merges `entries` and then `directory` (when given, the folder they are the complete listing
  // of: its children that vanished are forgotten and it becomes listed). Entries the tree cannot
  // hold are left out first and their paths added to `leftOut` (when given): a path that no
  // saved change could have (a name "..", ".", empty, holding NUL or another control character,
  // or too long; JournalPath) and, in a complete listing, one that does not lie right in the
  // folder (a name holding "/"). Returns false, changing
  // nothing, when `generation` is given and the namespace's generation moved since, or when the
  // folder is known at another path while it holds pending changes; true otherwise, having
  // raised the generation. `observedAt` (seconds since 1970) dates the listing: nodes observed
  // later are left alone; without it the listing counts as taken now and wins over older state.
  // Throws 422 kInvalidEntry for an entry of another drive, without inode, with a negative size,
  // a date that is not finite, an unknown kind or a file at "/"; a path's own validation
  // failure; 422 kListingMismatch when the entries do not fit the folder; 422
  // NamespaceStore::kIntegrity when the folder has no folder node; 409 kPendingMustStay or
  // kMoveConflict when a forgotten or displaced node holds pending changes; the store's failures.
  // `shown`, when given, receives the inodes of the files whose node now shows its listed entry
  // (the same version), whether the merge wrote it or found it so.
  bool rememberEntries(const std::vector<FileEntry>& entries,
                       const std::optional<FileEntry>& directory,
                       std::optional<std::int64_t> generation, std::optional<double> observedAt,
                       std::vector<std::string>* shown = nullptr,
                       std::vector<std::string>* leftOut = nullptr);

  // Merges a folder listing kept with the offline copies, which may be older than the tree: a
  // listing newer than the folder's last observation is merged in full with its own date; an
  // older or undated one only adds children the tree has never seen, and only to a folder not
  // yet listed. A folder known as deleted, dirty, elsewhere or under another identity is left
  // alone. Children the tree cannot hold are left out as rememberEntries leaves them out. Throws
  // 422 NamespaceStore::kIntegrity for a listing that is not a folder or names another drive;
  // rememberEntries' failures.
  void rememberOfflineDirectory(const OfflineDirectory& directory,
                                std::vector<std::string>* leftOut = nullptr);

  // A folder moved on the service from `from` to `to`: its remembered subtree follows.
  void moveRememberedChildren(const std::string& from, const std::string& to, double observedAt);

 private:
  // Takes the node out of the visible tree (the row stays, so a later listing revives it), with
  // everything below it. Throws 409 kPendingMustStay when a node below is protected.
  void forget(NamespaceNode node);
  void checkEntry(const FileEntry& entry) const;
  // The entries the tree can hold (see rememberEntries), or none when that is all of them; the
  // paths of the others go to `leftOut`. `folder`: the folder of a complete listing.
  static std::optional<std::vector<FileEntry>> holdable(const std::vector<FileEntry>& entries,
                                                        const std::optional<std::string>& folder,
                                                        std::vector<std::string>* leftOut);
  static void checkListing(const std::vector<FileEntry>& entries, const FileEntry& directory);

  NamespaceStore& store_;
  const Clock& clock_;
};

}  // namespace kessa
