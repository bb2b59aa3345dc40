// Keeps one entry of a drive available offline through a client, or refreshes a kept one: the
// plan walk, then, for a refresh, the test whether the kept copy already holds that plan, and
// otherwise the download into a new revision of the store, validated by a second walk that must
// give the same plan. Reads of a refresh may be answered by the kept copies themselves; reads of
// a keep the user asked for never are. The store is the client's, and the clock its
// environment's. Holds only a reference to the client, which must outlive it; any number of
// keeps may run at once, each with its own object.
#pragma once

#include <stop_token>

#include "KessaCore/offline/OfflineCopy.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/transfers/FileExportProgress.h"

namespace kessa {

class KessaClient;

class OfflineKeeper {
 public:
  // Sends nothing.
  explicit OfflineKeeper(KessaClient& client) : client_(client) {}

  // The copy of `entry` as kept now. With `onlyIfChanged` and a kept copy that holds exactly the
  // fresh plan, that copy as it was saved, without reading content or reporting progress;
  // otherwise a new revision (OfflineFiles::keepSelection) whose progress goes to `progress`.
  // Throws, before anything is sent, KessaFailure 501 "Offline files are not available in this
  // connection." when the client has no offline store and KessaFailure 409 "Wait for this item
  // to finish uploading before keeping it offline." for a "local:" head; then the walk's
  // failures (OfflinePlanWalk::plan), KessaFailure 409 "Files changed during download. The
  // previous offline copy was kept; try again." when the second walk differs, and the store's
  // failures unchanged.
  OfflineCopy keep(const FileEntry& entry, bool onlyIfChanged, const FileExportObserver& progress,
                   std::stop_token stop = {});

 private:
  KessaClient& client_;
};

}  // namespace kessa
