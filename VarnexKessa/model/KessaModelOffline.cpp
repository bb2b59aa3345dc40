// The model's offline copies.
#include <algorithm>

#include "KessaCore/client/offline/OfflineKeeper.h"
#include "VarnexKessa/model/FailureText.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/ProgressRelay.h"
#include "VarnexKessa/model/SlotProgress.h"
#include "platform/Cancelled.h"
#include "platform/Uuid.h"

namespace varnex {

using kessa::KessaFailure;

// Last step of both slot jobs, keepTask() and offlineRefreshTask(), on success, failure and
// cancellation alike.
void KessaModel::endExport() {
  transfers.fileExport.set(std::nullopt);
  // The slot's task ends with this call; its handle goes with the next job.
}

// Returns silently when there is no client, the slot is taken, the connection is closing or the
// model is busy. Otherwise the state is set before the task starts, so progress shows from the
// first moment.
void KessaModel::keepOffline(const kessa::FileEntry& entry) {
  if (!session.client.get() || transfers.slotInUse.get() || session.closingConnection ||
      surfaces.busy.get()) {
    return;
  }
  transfers.fileExportMessage.set(std::nullopt);
  // The same id goes into the shown state and into the progress callback, which ties the reports
  // to this job.
  const std::string job = kessa::Uuid::random().text();
  transfers.fileExport.set(FileExportState{job, entry.name(), entry.size, 0, true});
  exportTask_.emplace(keepTask(entry, job, session.client.get()));
  exportTask_->start(services_.executor, services_.workers);
}

// The parameters are taken by value because the coroutine runs on after keepOffline() has returned
// and its references may be gone.
MainTask KessaModel::keepTask(kessa::FileEntry entry, std::string job,
                              std::shared_ptr<kessa::KessaClient> current) {
  std::shared_ptr<kessa::SavedChangesStore> store = savedChangesStore();
  auto relay = ProgressRelay::make(services_.executor, true, slotProgress(self_, job, true));
  try {
    auto keep =
        offMain([store, current, entry, observer = relay->observer()](std::stop_token stop) {
          // The entry is first resolved through the saved-changes store, and that result is what
          // gets kept, not the entry the caller passed.
          const kessa::FileEntry uploaded = store->uploadedEntry(*current, entry);
          kessa::OfflineKeeper(*current).keep(uploaded, false, observer, stop);
        });
    co_await keep;
    transfers.fileExportMessage.set(entry.name() + " is available offline.");
    transfers.offlineUpdateIssue.set(std::nullopt);
  } catch (const kessa::Cancelled&) {
    transfers.fileExportMessage.set(
        "Offline download cancelled. Any previous offline copy was kept.");
  } catch (const std::exception& failure) {
    transfers.fileExportMessage.set("Could not keep the file offline: " + failureText(failure));
  }
  // Runs after every outcome and before endExport(), so the table of copies is reloaded before the
  // job's state disappears.
  auto reload = join(refreshOfflineCopies());
  co_await reload;
  endExport();
}

void KessaModel::removeOffline(const kessa::FileEntry& entry) {
  if (!session.client.get() || transfers.slotInUse.get() || session.closingConnection) return;
  run(removeTask(entry, session.client.get()));
}

MainTask KessaModel::removeTask(kessa::FileEntry entry,
                                std::shared_ptr<kessa::KessaClient> current) {
  // The entry recorded with the copy is preferred to the caller's, which may describe another
  // state of the file. The caller's is used only when the table has no copy.
  const std::optional<kessa::OfflineCopy> kept = transfers.offlineCopy(entry);
  const kessa::FileEntry target = kept ? kept->entry : entry;
  try {
    auto remove =
        offMain([current, target](std::stop_token) { current->removeOfflineCopy(target); });
    co_await remove;
  } catch (const std::exception& failure) {
    // An error that belongs to a client since replaced is dropped.
    if (session.client.get() == current) setError(failure);
    co_return;
  }
  if (session.client.get() != current) co_return;
  transfers.fileExportMessage.set(
      "Offline copy removed. Cloud files and pending changes were kept.");
  auto reload = join(refreshOfflineCopies());
  co_await reload;
}

// Rebuilds the table from the copies of each listed drive. Without a client the table is emptied;
// after a failure, or when the client changed meanwhile, the old table stays as it is.
MainTask KessaModel::refreshOfflineCopies() {
  const std::shared_ptr<kessa::KessaClient> current = session.client.get();
  if (!current) {
    transfers.offlineCopies.set({});
    co_return;
  }
  std::vector<std::string> ids;
  for (const kessa::Drive& drive : catalog.drives.get()) ids.push_back(drive.id);
  std::vector<kessa::OfflineCopy> copies;
  try {
    auto list = offMain([current, ids](std::stop_token) {
      std::vector<kessa::OfflineCopy> all;
      // One drive that fails ends the whole listing, so a partial table is never published.
      for (const std::string& id : ids) {
        std::vector<kessa::OfflineCopy> some = current->offlineCopies(id);
        all.insert(all.end(), some.begin(), some.end());
      }
      return all;
    });
    copies = co_await list;
  } catch (const std::exception& failure) {
    if (session.client.get() == current) {
      transfers.fileExportMessage.set("Could not check offline files: " + failureText(failure));
    }
    co_return;
  }
  if (session.client.get() != current) co_return;
  std::map<std::string, kessa::OfflineCopy> table;
  // std::move is only a cast, so copy.id() is read before the copy is moved from. If two copies
  // share an id, the later one wins.
  for (kessa::OfflineCopy& copy : copies) table.insert_or_assign(copy.id(), std::move(copy));
  transfers.offlineCopies.set(std::move(table));
}

// Called by pollingLoop() after a successful service check. It starts a refresh only when the slot
// is free, the connection is usable, the time has come and there is at least one copy.
void KessaModel::updateOfflineCopiesIfNeeded(double now) {
  if (!session.client.get() || transfers.slotInUse.get() || session.closingConnection ||
      surfaces.busy.get() || session.needsSignIn.get() || session.offline.get() ||
      now < transfers.nextOfflineUpdate_ || transfers.offlineCopies.get().empty()) {
    return;
  }
  // Moved on before the start; offlineRefreshTask() sets it again at its end, so the pause counts
  // from the end of the run.
  transfers.nextOfflineUpdate_ = now + kOfflineRefreshInterval;
  std::vector<kessa::OfflineCopy> copies;
  // The task works on its own list, since refreshOfflineCopies() replaces the table.
  for (const auto& [id, copy] : transfers.offlineCopies.get()) copies.push_back(copy);
  // ASCII paths compare byte by byte; service paths are already in composed form.
  std::stable_sort(copies.begin(), copies.end(),
                   [](const auto& a, const auto& b) { return a.entry.path < b.entry.path; });
  transfers.fileExport.set(
      FileExportState{kessa::Uuid::random().text(), "Checking offline files", 0, 0, true});
  exportTask_.emplace(offlineRefreshTask(std::move(copies), session.client.get()));
  exportTask_->start(services_.executor, services_.workers);
}

// Refreshes the copies one after another. A failed file is noted and the next one is tried, unless
// the failure would hit the rest too. A cancellation or a change of client leaves the previous
// issue text untouched.
MainTask KessaModel::offlineRefreshTask(std::vector<kessa::OfflineCopy> copies,
                                        std::shared_ptr<kessa::KessaClient> current) {
  std::vector<std::string> issues;
  bool finished = true;
  for (const kessa::OfflineCopy& copy : copies) {
    if (co_await stopRequested() || session.client.get() != current) {
      finished = false;
      break;
    }
    // Each file gets a new job id, so its progress is kept apart from that of the file before.
    const std::string job = kessa::Uuid::random().text();
    transfers.fileExport.set(
        FileExportState{job, copy.entry.name(), copy.retainedBytes(), 0, true});
    auto relay = ProgressRelay::make(services_.executor, false, slotProgress(self_, job, false));
    bool stop = false;
    try {
      auto keep = offMain(
          [current, entry = copy.entry, observer = relay->observer()](std::stop_token token) {
            kessa::OfflineKeeper(*current).keep(entry, true, observer, token);
          });
      co_await keep;
    } catch (const std::exception& failure) {
      if (dynamic_cast<const kessa::Cancelled*>(&failure)) {
        finished = false;
        break;
      }
      issues.push_back(copy.entry.name() + ": " + failureText(failure));
      const auto* kessa = dynamic_cast<const KessaFailure*>(&failure);
      // These failures concern the account, the storage or the connection rather than one file, so
      // going on would only repeat them. A 404, by contrast, is noted and the loop continues.
      stop = (kessa &&
              ((kessa->status() >= 401 && kessa->status() <= 403) || kessa->status() == 507)) ||
             kessa::KessaClient::connectionUnavailable(failure);
    }
    if (co_await stopRequested()) {
      finished = false;
      break;
    }
    // finished stays true here, so the issues gathered so far are still published below.
    if (stop) break;
  }
  if (finished && session.client.get() == current) {
    if (issues.empty()) {
      transfers.offlineUpdateIssue.set(std::nullopt);
    } else {
      std::string text = "Offline updates need attention. Previous copies were kept. ";
      for (std::size_t i = 0; i < issues.size(); ++i) {
        // The separator goes before each issue but the first: two issues read "a: x · b: y".
        text += (i ? " \u00b7 " : "") + issues[i];
      }
      transfers.offlineUpdateIssue.set(text);
    }
    auto reload = join(refreshOfflineCopies());
    co_await reload;
  }
  endExport();
  transfers.nextOfflineUpdate_ = services_.clock.wallSeconds() + kOfflineRefreshInterval;
}

}  // namespace varnex
