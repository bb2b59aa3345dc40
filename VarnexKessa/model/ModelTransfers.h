// The model's transfers: the transfer slot, which holds one download, export or offline job at a
// time (and is taken while a download's panel is open), the slot's last outcome, the copies kept
// offline with their last update's issue, and the import queue's unfinished jobs and changes, with
// the fact views act on from them as a derived value. Owned by KessaModel, whose operations
// (download, keepOffline, removeOffline, the polling loop's offline updates, the import queue's
// reports) change it; main thread only, as every part of the model.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "KessaCore/offline/OfflineCopy.h"
#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/app/Derived.h"
#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/model/ModelRecords.h"

namespace varnex {

class ModelTransfers {
 public:
  ModelTransfers();
  ModelTransfers(const ModelTransfers&) = delete;
  ModelTransfers& operator=(const ModelTransfers&) = delete;

  // A download's panel is open: the slot is taken until it closes.
  Observed<bool> choosingDownload{false};
  // The job in the slot, and what the last one said (saved, cancelled, failed).
  Observed<std::optional<FileExportState>> fileExport;
  Observed<std::optional<std::string>> fileExportMessage;
  // The connection's offline copies by OfflineCopy::id, and what their last update could not do.
  Observed<std::map<std::string, kessa::OfflineCopy>> offlineCopies;
  Observed<std::optional<std::string>> offlineUpdateIssue;
  // The import queue's unfinished jobs, and a count of its changes raised on the main executor
  // after each: a view re-reads KessaModel::imports() then, never from the queue's own threads.
  Observed<std::int64_t> activeTransfers{0};
  Observed<std::int64_t> importChanges{0};

  // Derived: the slot is taken (a download's panel open, or a job in it), so no download, export
  // or offline job can start.
  Derived<bool> slotInUse;

  // The offline copy of `entry`: the one of its drive and inode, else the one at its path.
  std::optional<kessa::OfflineCopy> offlineCopy(const kessa::FileEntry& entry) const;
  // When the polling loop next updates the offline copies (wall-clock seconds).
  double nextOfflineUpdate() const { return nextOfflineUpdate_; }

 private:
  friend class KessaModel;

  double nextOfflineUpdate_ = -1e300;  // the distant past
};

}  // namespace varnex
