// The plan of one keep-both recovery: the local files and folders that a change blocked by a
// conflict takes with it, the pending changes the recovery drops and every path the group uses.
// The namespace computes it (JournalNamespace::conflictPlan) and computes it again when it is
// handed back, refusing a plan that no longer equals the journal's. Plain value; equality
// compares every field element by element, so another order of `mutations` or `paths` is
// another plan.
#pragma once

#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "platform/Uuid.h"

namespace kessa {

struct JournalConflictPlan {
  // One node of the conflict group.
  struct Member {
    FileEntry entry = {};  // the file or folder as the local tree shows it
    bool deleted = false;  // removed in the local tree
    bool changed = false;  // holds at least one pending change
    bool listed = false;   // a folder whose children have been loaded

    friend bool operator==(const Member&, const Member&) = default;
  };

  // Live members first, then deleted ones; each half by path, equal paths by inode.
  std::vector<Member> members = {};
  // The pending changes the recovery drops, the blocked one included, in queue order.
  std::vector<Uuid> mutations = {};
  // Every path the group's nodes use, each once, ascending.
  std::vector<std::string> paths = {};

  friend bool operator==(const JournalConflictPlan&, const JournalConflictPlan&) = default;

  // The views below are computed from `members` on every call and keep member order.

  // The members that are changed or not deleted: a deletion without a pending change only
  // mirrors the tree and takes no part in the recovery.
  std::vector<Member> files() const;
  // The members of files() that are not deleted; when none is, all of files(). Each gets a copy
  // under a new path.
  std::vector<Member> uploads() const;
  // The entries of the members of files() whose kind is exactly "directory" and that are
  // neither listed nor deleted: folders whose complete listing must be loaded first.
  std::vector<FileEntry> unloadedDirectories() const;
};

}  // namespace kessa
