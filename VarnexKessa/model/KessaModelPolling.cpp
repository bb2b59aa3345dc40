// The model's polling loop: the mount pass, the network sample, the saved-changes reload and the
// service check, every 2 seconds.
#include <cmath>
#include <set>

#include "KessaCore/records/Change.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

using kessa::KessaFailure;

void KessaModel::mountPass() {
  // A sign-out or a change of connection takes the drives down itself, and says so: this pass
  // would see each mount vanish first, and forget the drive for the next sign-in.
  if (session.closingConnection) return;
  // The names are copied first because the loop erases entries from mounts_ as it goes.
  std::vector<std::string> drives;
  for (const auto& [drive, controller] : catalog.mounts_) drives.push_back(drive);
  // One read of the table for the whole pass.
  const std::vector<MountInfo> table = services_.mountSystem.mountTable();
  for (const std::string& drive : drives) {
    if (catalog.renamingDrives_.contains(drive)) continue;
    // Looked up afresh, as earlier turns of the loop can have changed the map.
    const auto found = catalog.mounts_.find(drive);
    if (found == catalog.mounts_.end()) continue;
    IMountController& controller = *found->second;
    const std::optional<std::string>& path = controller.mountPath();
    const bool recognised =
        path && services_.mountSystem.isMountedIn(table, *path, controller.resourceDirectory());
    // An unrecognised mount is shown as mounting for now; the checks below replace that label if
    // it failed or ended.
    catalog.setMountState(drive, recognised ? ModelCatalog::kMounted : ModelCatalog::kMounting);
    // This drive is mounted: what completeSetup() asks of the others holds already.
    if (recognised) markSetupCompleted();
    // A failure counts even when the mount is still in the table. The erase may destroy the
    // controller, so it must not be used after it.
    if (const std::optional<std::string> failure = controller.failure()) {
      surfaces.error.set(*failure);
      catalog.mounts_.erase(drive);
      catalog.setMountState(drive, ModelCatalog::kMountFailed);
      catalog.pendingOpen_.erase(drive);
      continue;
    }
    if (recognised) {
      if (const auto open = catalog.pendingOpen_.find(drive); open != catalog.pendingOpen_.end()) {
        // The request is copied and erased before it is served, so that it is carried out once and
        // the erased iterator is not read.
        const ModelCatalog::PendingOpen request = open->second;
        catalog.pendingOpen_.erase(open);
        openMounted(drive, request.path, request.reveal);
      }
      continue;
    }
    // Still on its way: left for a later pass.
    if (controller.mounting()) continue;
    // Here the mount is neither recognised, failed nor starting, so it has ended. Its path and
    // interrupted() are read before the erase below.
    std::string state = ModelCatalog::kNotMounted;
    if (const std::optional<std::string>& path = controller.mountPath()) {
      services_.sidebar.hide(*path);
    }
    if (controller.interrupted()) state = kInterrupted;
    catalog.setMountState(drive, state);
    catalog.mounts_.erase(drive);
    catalog.pendingOpen_.erase(drive);
    // Follows the erase, so the drive is no longer in mounts_ when the mounts are remembered.
    rememberMounts();
    changed(drive);
  }
  // A helper whose session ended leaves its mount in the table, which then announces nothing.
  catalog.mounted.update();
}

MainTask KessaModel::pollingLoop() {
  // Minus infinity makes both steps due on the first turn.
  double nextSavedChanges = -INFINITY;
  double nextServiceCheck = -INFINITY;
  int failureCount = 0;
  // Gives the short pause while the app is active or, if imports are asked about, while a job is
  // preparing, uploading or cancelling; otherwise the idle one.
  const auto interval = [this](bool imports) {
    if (services_.activity.isActive()) return kTick;
    if (imports) {
      for (const kessa::ImportJob& job : services_.imports.jobs()) {
        using State = kessa::ImportJob::State;
        if (job.state == State::preparing || job.state == State::uploading ||
            job.state == State::cancelling) {
          return kTick;
        }
      }
    }
    return kIdleInterval;
  };
  for (;; ++ticks_) {
    // Asked on both sides of the pause, so that a stop requested during the sleep does not start
    // another pass.
    if (co_await stopRequested()) co_return;
    auto pause = sleepFor(kTick);
    co_await pause;
    if (co_await stopRequested()) co_return;

    mountPass();
    // Awaited before going on, so two samples never overlap and each rate compares with a finished
    // one.
    auto sample = join(sampleNetwork());
    co_await sample;
    // Comes before the client check, so saved changes are reloaded without a connection too.
    if (services_.clock.wallSeconds() >= nextSavedChanges) {
      auto checked = join(refreshSavedChanges());
      co_await checked;
      nextSavedChanges = services_.clock.wallSeconds() + interval(false);
    }

    // Holding the pointer keeps this client alive across the awaits and lets each result be
    // dropped if the session has moved to another client.
    const std::shared_ptr<kessa::KessaClient> checked = session.client.get();
    if (surfaces.busy.get() || session.needsSignIn.get() || !checked ||
        services_.clock.wallSeconds() < nextServiceCheck) {
      continue;
    }
    // co_await is not allowed inside a catch handler, so the exception is kept here and handled
    // after the try block.
    std::exception_ptr failure;
    try {
      // While offline, loading the drive catalogue doubles as the test of the connection: if it
      // throws, the session stays offline.
      if (session.offline.get()) {
        auto load =
            offMain([checked](std::stop_token stop) { return checked->driveCatalog(false, stop); });
        kessa::DriveCatalog listing = co_await load;
        if (co_await stopRequested() || session.client.get() != checked) co_return;
        catalog.list(listing.drives);
        const bool listed = std::any_of(
            listing.drives.begin(), listing.drives.end(),
            [&](const kessa::Drive& drive) { return drive.id == catalog.selectedDrive.get(); });
        // A selection that is no longer listed moves to the first drive, or is cleared when there
        // is none.
        if (listing.drives.empty()) {
          catalog.selectedDrive.set("");
        } else if (!listed) {
          catalog.selectedDrive.set(listing.drives.front().id);
        }
        session.offline.set(false);
        session.reconnectAt.set(std::nullopt);
        for (const kessa::Drive& drive : listing.drives) changed(drive.id);
        // Only a listing not marked offline may cause drives to be ejected.
        if (!listing.offline) ejectUnlisted();
      }
      // A set, so a selected drive that is also mounted is asked about once.
      std::set<std::string> polled;
      for (const auto& [drive, controller] : catalog.mounts_) polled.insert(drive);
      if (!catalog.selectedDrive.get().empty()) polled.insert(catalog.selectedDrive.get());
      bool anyChanged = false;
      for (const std::string& drive : polled) {
        const auto cursor = catalog.cursors_.find(drive);
        // A drive without a cursor starts from 0. If the cursor is 40 and changes 41 to 43 arrive,
        // 43 is stored and the next request asks from there.
        const std::int64_t since = cursor == catalog.cursors_.end() ? 0 : cursor->second;
        auto ask = offMain([checked, drive, since](std::stop_token stop) {
          return checked->rpc<std::vector<kessa::Change>>(
              "events", {{"drive", drive}, {"since", since}}, stop);
        });
        const std::vector<kessa::Change> changes = co_await ask;
        if (co_await stopRequested() || session.client.get() != checked) co_return;
        if (changes.empty()) continue;
        catalog.cursors_[drive] = changes.back().seq;
        changed(drive);
        anyChanged = true;
      }
      // One refresh covers the changes of all the drives polled.
      if (anyChanged) {
        auto reload = join(refresh());
        co_await reload;
      }
      nextServiceCheck = services_.clock.wallSeconds() + interval(true);
      surfaces.status.set("Connected");
      updateOfflineCopiesIfNeeded(services_.clock.wallSeconds());
      if (co_await stopRequested()) co_return;
      // Reached only when the whole check succeeded, so the next failure starts again with the
      // shortest wait.
      failureCount = 0;
      continue;
    } catch (const std::exception&) {
      failure = std::current_exception();
    }

    if (co_await stopRequested() || session.client.get() != checked) co_return;
    // Sorts the failure into a status given by KessaFailure or a connection that is unavailable;
    // other exceptions set neither.
    std::optional<std::int64_t> refused;
    bool unavailable = false;
    try {
      std::rethrow_exception(failure);
    } catch (const KessaFailure& kessa) {
      refused = kessa.status();
    } catch (const std::exception& other) {
      unavailable = kessa::KessaClient::connectionUnavailable(other);
    }
    // From here needsSignIn holds back further service checks, while mount passes, samples and
    // saved-changes reloads go on.
    if (refused && (*refused == 401 || *refused == 403) && checked->journalBinding()) {
      try {
        checked->forgetDriveCatalog();
      } catch (const std::exception&) {
      }
      session.offline.set(false);
      session.reconnectAt.set(std::nullopt);
      session.needsSignIn.set(true);
      surfaces.status.set("Sign in again to continue uploading");
      continue;
    }
    // The wait doubles with each failure in a row: 2, 4, 8, 16, then 32 seconds, where it stays
    // because n is capped at 5.
    const int n = failureCount + 1;
    failureCount = std::min(n, 5);
    nextServiceCheck = services_.clock.wallSeconds() + std::pow(2.0, std::min(n, 5));
    // Offline is only switched on here. A different failure while already offline leaves it on,
    // with the retry time shown.
    if (unavailable) session.offline.set(true);
    session.reconnectAt.set(session.offline.get() ? std::optional<double>(nextServiceCheck)
                                                  : std::nullopt);
    surfaces.status.set(session.offline.get() ? "Offline \u00b7 retrying connection"
                                              : "Connection interrupted \u00b7 retrying");
  }
}

}  // namespace varnex
