// When previous revisions of kept copies go (docs/offline-store.md, "Retained revisions"): a
// retained revision stays while the drive's write journal still rests on one of its versions,
// and goes otherwise; removing a kept copy takes every revision with it, whatever the journal
// says. Both run inside the identity's store lock and only rename what goes into the trash, which
// the caller empties after the lock. Stateless apart from the store it borrows, which must
// outlive it; one call at a time per trash.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/offline/OfflineTrash.h"

namespace kessa {

class OfflineRetention {
 public:
  explicit OfflineRetention(const OfflineFiles& store) : store_(store) {}

  // REQUIRES: the store lock of `identity` is held.
  // Moves into `trash` every retained revision of `copyFolder` (current: `current`) of which no
  // version is referenced by the journal of `drive`. The journal is consulted only when there is
  // a retained revision: no journal folder ("Mounts"/drive/"write-journal" under the store's
  // support folder) references nothing; otherwise its "writer.lock" is tried without waiting,
  // held only while the references are read and the revisions renamed, and nothing is pruned,
  // without a failure, when the lock file is unusable or held (the drive is in use), the
  // references cannot be read, or `drive` is not a drive identity (it would name a path).
  // Throws the failures of listing the retained revisions (OfflineFiles::retainedRevisions) and
  // the rename's std::system_error (revisions moved before it stay moved).
  void prune(const std::filesystem::path& copyFolder, const std::filesystem::path& current,
             const std::string& identity, const std::string& drive, OfflineTrash& trash) const;

  // REQUIRES: the store lock of `identity` is held.
  // Moves the copy folder of `inode` into `trash` with everything in it and flushes the identity
  // folder; nothing when there is no copy folder. Throws KessaFailure 403 when the copy folder is
  // a symbolic link or no folder, the rename's std::system_error, and EIO when the identity
  // folder cannot be flushed.
  void remove(std::string_view identity, std::string_view inode, OfflineTrash& trash) const;

  // The versions a revision holds: the heads of its members, or of the kept file itself.
  static std::set<std::string> versions(const OfflineRecord& record);

 private:
  const OfflineFiles& store_;
};

}  // namespace kessa
