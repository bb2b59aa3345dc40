/*
 * Sets folders aside by renaming them and deletes them in a separate step, with discarded_
 * carrying the paths from one to the other.
 */
#include "KessaCore/offline/OfflineTrash.h"

#include "platform/RemoveFolder.h"
#include "platform/Uuid.h"

namespace kessa {

void OfflineTrash::discard(const std::filesystem::path& folder) {
  std::filesystem::path target = identityFolder_ / (std::string(kPrefix) + Uuid::random().text());
  files_.rename(folder, target);
  // Recorded only after the rename succeeded, so a failed discard leaves nothing for empty to
  // delete.
  discarded_.push_back(std::move(target));
}

void OfflineTrash::gatherLeftovers() {
  for (const std::filesystem::path& item : files_.list(identityFolder_)) {
    if (item.filename().string().starts_with(kPrefix)) discarded_.push_back(item);
  }
}

void OfflineTrash::empty() noexcept {
  for (const std::filesystem::path& folder : discarded_) removeFolderQuietly(folder, files_);
  discarded_.clear();
}

}  // namespace kessa
