// Folders of one identity's offline store set aside for deletion. Inside the store lock a folder
// is only renamed to a "trash-" name in the identity folder, one quick step; the deletion of
// everything in it (a whole revision or a stale download can be gigabytes) runs when the trash is
// emptied after the lock is released, so it never holds up the drive's offline reads. Trash
// names are neither copy folders nor revisions, so no reader ever looks at them; trash that a
// stopped process left behind is gathered again by the next download of the identity. One owner,
// one thread; the file system must outlive it.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace kessa {

class OfflineTrash {
 public:
  // Stored beside copy folders: never change.
  static constexpr std::string_view kPrefix = "trash-";

  explicit OfflineTrash(std::filesystem::path identityFolder,
                        FileSystem& files = FileSystem::real())
      : identityFolder_(std::move(identityFolder)), files_(files) {}
  // Empties the trash.
  ~OfflineTrash() { empty(); }
  OfflineTrash(const OfflineTrash&) = delete;
  OfflineTrash& operator=(const OfflineTrash&) = delete;

  // REQUIRES: the identity's store lock is held. Moves `folder` (inside the identity folder) out
  // of every reader's sight under a new trash name. Throws the rename's std::system_error; the
  // folder then stays where it was.
  void discard(const std::filesystem::path& folder);
  // REQUIRES: the identity's store lock is held. Takes in the trash folders already in the
  // identity folder. Throws the listing's std::system_error.
  void gatherLeftovers();
  // Deletes every folder set aside so far with everything in it. Failures are ignored: a
  // folder that stays is gathered again later. Call it without the store lock.
  void empty() noexcept;

 private:
  const std::filesystem::path identityFolder_;
  FileSystem& files_;
  std::vector<std::filesystem::path> discarded_;
};

}  // namespace kessa
