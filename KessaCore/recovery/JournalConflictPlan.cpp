/*
 * Computes the views of a plan by filtering its members without reordering them. uploads() and
 * unloadedDirectories() both start from files(), so a deletion without a pending change appears in
 * none of the three.
 */
#include "KessaCore/recovery/JournalConflictPlan.h"

#include <algorithm>
#include <iterator>

namespace kessa {

std::vector<JournalConflictPlan::Member> JournalConflictPlan::files() const {
  std::vector<Member> result;
  std::copy_if(members.begin(), members.end(), std::back_inserter(result),
               [](const Member& member) { return member.changed || !member.deleted; });
  return result;
}

std::vector<JournalConflictPlan::Member> JournalConflictPlan::uploads() const {
  std::vector<Member> all = files();
  std::vector<Member> live;
  std::copy_if(all.begin(), all.end(), std::back_inserter(live),
               [](const Member& member) { return !member.deleted; });
  // A group whose files are all deleted still yields copies: one changed, deleted member gives
  // that member, not an empty list. As soon as one live member exists, the deleted ones are left
  // out.
  return live.empty() ? all : live;
}

std::vector<FileEntry> JournalConflictPlan::unloadedDirectories() const {
  std::vector<FileEntry> result;
  for (const Member& member : files()) {
    // Exactly "directory": any other kind is a file here, as everywhere else.
    if (member.entry.kind == "directory" && !member.listed && !member.deleted) {
      result.push_back(member.entry);
    }
  }
  return result;
}

}  // namespace kessa
