/*
 * Runs one keep from start to end: it refuses what cannot be kept, walks the tree for a plan,
 * returns the existing copy if a refresh finds it unchanged, and otherwise has the store download
 * the plan. The store calls back into the client for content and into a second walk for
 * validation.
 */
#include "KessaCore/client/offline/OfflineKeeper.h"

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/offline/OfflinePlanWalk.h"
#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/offline/OfflineTrash.h"
#include "KessaCore/records/KessaFailure.h"

namespace kessa {

OfflineCopy OfflineKeeper::keep(const FileEntry& entry, bool onlyIfChanged,
                                const FileExportObserver& progress, std::stop_token stop) {
  if (!client_.offlineFilesStore()) {
    throw KessaFailure(KessaFailure::kUnsupported,
                       "Offline files are not available in this connection.");
  }
  if (entry.head && entry.head->starts_with("local:")) {
    throw KessaFailure(KessaFailure::kConflict,
                       "Wait for this item to finish uploading before keeping it offline.");
  }
  const OfflineFiles& store = *client_.offlineFilesStore();
  const Clock& clock = *client_.environment().clock;
  const OfflinePlan plan = OfflinePlanWalk(client_, clock).plan(entry, stop);
  // One identity names the folder, the lock, the comparison and the new revision, so they all
  // concern the same kept data.
  const std::string identity = client_.journalIdentity(entry.drive);
  if (onlyIfChanged) {
    // Emptied after the lock: what pruning sets aside is deleted outside it.
    OfflineTrash trash(store.identityFolder(identity), store.fileSystem());
    std::optional<OfflineCopy> kept = store.locked(identity, [&] {
      return store.unchanged(plan.root, plan.files, plan.directories, identity, trash);
    });
    if (kept) return *kept;
  }
  return store.keepSelection(
      plan.root, plan.files, identity, plan.directories,
      [this, onlyIfChanged](const FileEntry& file, std::int64_t offset, std::int64_t length,
                            std::stop_token token) {
        // Passing the flag on is what lets a refresh, but not a requested keep, read from kept
        // copies.
        return client_.readRanges(file, offset, length, onlyIfChanged, token);
      },
      [this, &plan, &clock](std::stop_token token) {
        // Walks again from the fresh root, not from the caller's entry. The callbacks refer to
        // locals of this call and must not run after it returns.
        if (!(OfflinePlanWalk(client_, clock).plan(plan.root, token) == plan)) {
          throw KessaFailure(
              KessaFailure::kConflict,
              "Files changed during download. The previous offline copy was kept; try again.");
        }
      },
      progress, stop, OfflineKeepEnvironment{.clock = &clock});
}

}  // namespace kessa
