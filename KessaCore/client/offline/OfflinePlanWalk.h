// Takes the plan of an entry to keep offline from the service (docs/offline-store.md, "The plan
// walk"): the entry by its inode, the "stat" and listing of every folder from "/" down to its
// parent, and for a folder its whole subtree from one search of the folder's path prefix. The
// picture is checked for consistency and against fixed bounds; nothing is written and nothing is
// retried. The requests go one after another. Holds only references to the client and the clock,
// which must outlive it; one walk at a time per object.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "KessaCore/client/offline/OfflinePlan.h"
#include "KessaCore/records/FileEntry.h"
#include "platform/Clock.h"

namespace kessa {

class KessaClient;

class OfflinePlanWalk {
 public:
  // Bounds of one plan.
  static constexpr std::size_t kMaximumAncestors = 256;   // "/" and 255 folders under it
  static constexpr std::size_t kMaximumSubtree = 10'000;  // entries below a kept folder
  static constexpr std::size_t kMaximumListingBytes = 16 * 1024 * 1024;  // listings as JSON

  OfflinePlanWalk(KessaClient& client, const Clock& clock) : client_(client), clock_(clock) {}

  // The plan of `entry`, of which only the drive, the inode and whether it is a folder are read.
  // Throws:
  // - KessaFailure 409 "The item changed. Refresh and try again." when the service's entry has
  //   another inode, drive or folder-ness, or is not listed as it stands in its parent;
  // - KessaFailure 400 "The directory is too deeply nested." beyond kMaximumAncestors;
  // - KessaFailure 422 "The offline directory could not be verified." for an ancestor that is
  //   no folder, answers for another path or drive, or lists a child of another drive or parent;
  // - KessaFailure 422 "The offline folder could not be verified." for a subtree of more than
  //   kMaximumSubtree entries, an entry of another drive, or a repeated path or inode;
  // - KessaFailure 409 "The folder changed during download. Try again." for a subtree entry
  //   whose parent folder the answer lacks;
  // - KessaFailure 507 "This folder has too much metadata to keep offline." for listings over
  //   kMaximumListingBytes as JSON;
  // - the failures of the requests unchanged (Cancelled when `stop` asks to stop).
  OfflinePlan plan(const FileEntry& entry, std::stop_token stop);

  // `path` without its last component, a trailing "/" ignored; "/" for a top-level item and
  // for "/" itself.
  static std::string parentPath(const std::string& path);

 private:
  KessaClient& client_;
  const Clock& clock_;
};

}  // namespace kessa
