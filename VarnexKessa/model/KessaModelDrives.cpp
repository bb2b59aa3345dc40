// The model's drive and mount operations and queries.
#include <algorithm>

#include "VarnexKessa/model/DriveName.h"
#include "VarnexKessa/model/FailureText.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/MountedPath.h"

namespace varnex {

using kessa::KessaFailure;

// The endpoint is part of the key, so each service has its own list of drives to mount again;
// connectSwitch reads it by the same key.
std::string KessaModel::mountedDrivesKey(const std::string& endpoint) const {
  return kMountedDrivesKey + endpoint;
}

// Needs a connected client, which is used here without a test; mountDrive checks for one first. A
// drive the catalog does not list still gets a request, under kDefaultDriveName.
MountRequest KessaModel::mountRequest(const std::string& drive) const {
  const std::shared_ptr<kessa::KessaClient>& current = session.client.get();
  const auto listed = std::find_if(catalog.drives.get().begin(), catalog.drives.get().end(),
                                   [&](const kessa::Drive& entry) { return entry.id == drive; });
  return {current->endpoint(),
          session.token_,
          current->journalBinding(),
          drive,
          listed == catalog.drives.get().end() ? std::string(kDefaultDriveName) : listed->name,
          supportFolder(),
          helperFolder(),
          mountRoot(),
          network.policy.get()};
}

// May be called again for the same drive: a mounted one is at most opened, and one still mounting
// at most gets a new target to open. The checks run from the session to the drive, so without a
// client the connection panel comes up before anything is said about mounting.
void KessaModel::mountDrive(const std::string& drive, std::optional<std::string> open, bool browse,
                            bool reveal) {
  if (session.closingConnection || saved.recoveringSavedChanges.get() ||
      catalog.renamingDrives_.contains(drive))
    return;
  if (!session.client.get()) {
    surfaces.showConnection.set(true);
    return;
  }
  if (catalog.isMounted(drive)) {
    if (browse) openMounted(drive, open, reveal);
    return;
  }
  if (const auto found = catalog.mounts_.find(drive);
      found != catalog.mounts_.end() && found->second->mounting()) {
    // The latest request replaces an earlier one, so a drive asked for twice while mounting keeps
    // only the second path. A call without browse leaves the earlier target alone.
    if (browse) catalog.pendingOpen_[drive] = {open, reveal};
    return;
  }
  if (!catalog.mountAvailable.get()) {
    surfaces.showMountHelp.set(true);
    return;
  }
  // Started before it enters catalog.mounts_, so a start that throws leaves no new entry, state or
  // remembered drive. On success it replaces the controller of an earlier mount that is no longer
  // in use.
  std::unique_ptr<IMountController> controller = services_.mountControllers(mountRequest(drive));
  try {
    controller->start();
  } catch (const std::exception& failure) {
    setError(failure);
    return;
  }
  catalog.mounts_[drive] = std::move(controller);
  catalog.setMountState(drive, ModelCatalog::kMounting);
  if (browse) catalog.pendingOpen_[drive] = {open, reveal};
  rememberMounts();
}

void KessaModel::openMounted(const std::string& drive, std::optional<std::string> path,
                             bool reveal) {
  const auto found = catalog.mounts_.find(drive);
  if (found == catalog.mounts_.end() || !found->second->mountPath()) return;
  // Without a path the root of the mount is meant. A path that does not resolve inside the mount
  // point gives nothing, and nothing is opened.
  const std::optional<std::filesystem::path> item =
      MountedPath::resolve(*found->second->mountPath(), path.value_or("/"));
  if (!item) return;
  if (reveal) {
    services_.desktop.reveal(*item);
    return;
  }
  // The answer goes back to the main executor before the model is touched, and both the weak
  // reference and the path are held by value, as the drive or the model may be gone by then.
  services_.desktop.open(*item, [&executor = services_.executor, self = std::weak_ptr(self_),
                                 item = *item](bool opened) {
    if (opened) return;
    executor.post([self, item] {
      const std::shared_ptr<KessaModel*> model = self.lock();
      if (!model) return;
      ModelServices& services = (*model)->services_;
      if (services.confirm.confirm(noApplicationAlert(item.filename().string()))) {
        services.desktop.reveal(item);
      }
    });
  });
}

Alert KessaModel::noApplicationAlert(const std::string& name) {
  return {"No app opens \u201c" + name + "\u201d.",
          "None of the apps on this computer opens this kind of file. Show it in the file manager "
          "to open it with an app of your choice.",
          "OK", "Show in File Manager"};
}

// Writes the whole list and not a difference, so callers change catalog.mounts_ first and call
// this after. Controllers that are still mounting or have failed count too.
void KessaModel::rememberMounts() {
  const std::shared_ptr<kessa::KessaClient>& current = session.client.get();
  if (!current) return;
  std::vector<std::string> ids;
  for (const auto& [drive, controller] : catalog.mounts_) ids.push_back(drive);
  writeSetting(services_.settings, mountedDrivesKey(current->endpoint()), ids);
}

void KessaModel::completeSetup() {
  if (catalog.hasMountedDrive()) markSetupCompleted();
}

void KessaModel::acknowledgeStatusPanelNotice() {
  surfaces.statusPanelNoticeShown.set(true);
  writeSetting(services_.settings, kStatusPanelNoticeKey, true);
}

void KessaModel::markSetupCompleted() {
  if (!catalog.mountAvailable.get()) return;
  catalog.setupCompleted.set(true);
  writeSetting(services_.preferences, kSetupCompletedKey, true);
}

void KessaModel::openTerminal(const std::string& drive) {
  if (const std::optional<std::string> path = catalog.mountPath(drive))
    services_.desktop.terminal(*path);
}

void KessaModel::eject(const std::string& drive) {
  if (saved.recoveringSavedChanges.get() || catalog.renamingDrives_.contains(drive) ||
      !catalog.mounts_.contains(drive)) {
    return;
  }
  run(ejectTask(drive));
}

void KessaModel::ejectUnlisted() {
  if (session.closingConnection || saved.recoveringSavedChanges.get()) return;
  // Ids that are no longer mounted are forgotten, so a drive mounted again later can be ejected
  // again. One whose eject failed is still mounted and keeps its mark, so it is not tried anew at
  // each call.
  std::erase_if(catalog.ejectingUnlisted_,
                [this](const std::string& id) { return !catalog.mounts_.contains(id); });
  std::vector<std::string> unlisted;
  for (const auto& [drive, controller] : catalog.mounts_) {
    // A mark in unlisted_ outweighs the drive list: a drive found in both counts as unlisted.
    const bool listed =
        !catalog.unlisted_.contains(drive) &&
        std::any_of(catalog.drives.get().begin(), catalog.drives.get().end(),
                    [&id = drive](const kessa::Drive& entry) { return entry.id == id; });
    if (listed || controller->mounting() || catalog.renamingDrives_.contains(drive) ||
        catalog.ejectingUnlisted_.contains(drive)) {
      continue;
    }
    unlisted.push_back(drive);
  }
  // Collected first and ejected afterwards, because ejectTask erases from catalog.mounts_, which
  // must not change while it is being walked.
  for (const std::string& drive : unlisted) {
    catalog.ejectingUnlisted_.insert(drive);
    run(ejectTask(drive, false));
  }
}

// With ask the user wanted the eject: pending changes are confirmed first and a failure is shown
// as it is. Without it the drive has left the account, so nothing is asked and the error names the
// drive. An issue with the saved changes stops both and opens their panel.
MainTask KessaModel::ejectTask(std::string drive, bool ask) {
  auto before = join(refreshSavedChanges());
  co_await before;
  if (saved.savedChangesIssue.get()) {
    surfaces.showSavedChanges.set(true);
    co_return;
  }
  if (const kessa::SavedDriveChanges* entry = saved.entry(drive)) {
    if (entry->issue) {
      surfaces.showSavedChanges.set(true);
      co_return;
    }
    if (ask && entry->inspection && entry->inspection->pending >= 1 &&
        !services_.confirm.confirm({"Some changes are still on this computer.",
                                    "Ejecting pauses their upload. The saved changes stay on this "
                                    "computer and resume when you "
                                    "mount this drive with the same connection.",
                                    "Keep mounted", "Eject and keep changes"})) {
      co_return;
    }
  }
  // Looked up only now, since the refresh above suspends and the mount may have gone meanwhile.
  const auto found = catalog.mounts_.find(drive);
  if (found == catalog.mounts_.end()) co_return;
  const std::string name = found->second->name();
  try {
    auto work = offMain(found->second->unmount());
    co_await work;
  } catch (const std::exception& failure) {
    if (ask) {
      setError(failure);
    } else {
      surfaces.error.set("\u201c" + name +
                         "\u201d is no longer in your account and could not be ejected. " +
                         failureText(failure));
    }
    // The controller stays in the catalog after a failed unmount, so the eject can be tried again.
    co_return;
  }
  catalog.mounts_.erase(drive);
  catalog.dropUnlisted(drive);
  catalog.setMountState(drive, ModelCatalog::kNotMounted);
  catalog.pendingOpen_.erase(drive);
  rememberMounts();
  // Read again because unmounting can alter what is still waiting; changes that need protection
  // then open the panel.
  auto after = join(refreshSavedChanges());
  co_await after;
  if (const kessa::SavedDriveChanges* entry = saved.entry(drive);
      entry && entry->needsProtection()) {
    surfaces.showSavedChanges.set(true);
  }
}

void KessaModel::renameDrive(const std::string& drive, std::string name) {
  if (!session.client.get() || session.closingConnection || saved.recoveringSavedChanges.get())
    return;
  // The client is captured at the request, so the rename goes to the account the user saw, even if
  // the session changes before it runs.
  run(perform([this, drive, name = std::move(name), current = session.client.get()] {
    return renameTask(drive, name, current);
  }));
}

// A drive in use is unmounted, renamed on the service and opened again under the name that then
// holds. Failures on the way are kept and thrown only at the end, so a refused rename still brings
// the mount back.
MainTask KessaModel::renameTask(std::string drive, std::string name,
                                std::shared_ptr<kessa::KessaClient> current) {
  const std::optional<std::string> trimmed = DriveName::validated(name);
  if (!trimmed) throw KessaFailure(KessaFailure::kInvalidInput, DriveName::kInvalid);
  const auto listed = std::find_if(catalog.drives.get().begin(), catalog.drives.get().end(),
                                   [&](const kessa::Drive& entry) { return entry.id == drive; });
  if (listed == catalog.drives.get().end())
    throw KessaFailure(KessaFailure::kNotFound, "Drive not found.");
  const std::string oldName = listed->name;
  if (const auto found = catalog.mounts_.find(drive);
      found != catalog.mounts_.end() && found->second->mounting()) {
    throw KessaFailure(KessaFailure::kConflict,
                       "Wait for this drive to finish mounting, then rename it.");
  }
  // From here until the erase below, mountDrive, eject and ejectUnlisted pass this drive over. The
  // refusals above throw before the mark is set, so they have nothing to undo.
  catalog.renamingDrives_.insert(drive);
  std::exception_ptr failure;
  try {
    bool reopen = false;
    if (const auto found = catalog.mounts_.find(drive);
        found != catalog.mounts_.end() &&
        (catalog.inUse(*found->second) || found->second->interrupted())) {
      auto work = offMain(found->second->unmount());
      co_await work;
      // Shown as mounting while it is in fact unmounted; the controller stays in catalog.mounts_
      // for the reopen below.
      catalog.setMountState(drive, ModelCatalog::kMounting);
      reopen = true;
    }
    std::exception_ptr renameFailure;
    // The name to reopen under if the reload does not give one. Renaming "Work" to "Studio" leaves
    // "Studio" on success and "Work" after a refusal; a name found in the catalog then has the
    // last word.
    std::string fallback = *trimmed;
    try {
      auto send = offMain([current, drive, trimmed = *trimmed](std::stop_token stop) {
        current->rpc<Done>("rename_drive", {{"drive", drive}, {"name", trimmed}}, stop);
      });
      co_await send;
      auto renamed = catalog.drives.get();
      for (kessa::Drive& entry : renamed) {
        if (entry.id == drive) entry.name = *trimmed;
      }
      catalog.drives.set(std::move(renamed));
    } catch (const std::exception&) {
      renameFailure = std::current_exception();
      fallback = oldName;
    }
    try {
      auto reload = offMain([current](std::stop_token stop) { return current->drives(stop); });
      // A failed reload is ignored, because a successful rename has already been written into the
      // local list above.
      catalog.list(co_await reload);
    } catch (const std::exception&) {
    }
    std::string newName = fallback;
    for (const kessa::Drive& entry : catalog.drives.get()) {
      if (entry.id == drive) newName = entry.name;
    }
    if (reopen) {
      const auto found = catalog.mounts_.find(drive);
      try {
        // The mount may have gone during the awaits. The empty text is never shown: the handler
        // below replaces it with its own sentence.
        if (found == catalog.mounts_.end()) throw KessaFailure(KessaFailure::kUnavailable, "");
        auto again = join(found->second->reopen(newName));
        co_await again;
        catalog.setMountState(drive, ModelCatalog::kMounted);
      } catch (const std::exception&) {
        catalog.setMountState(drive, ModelCatalog::kMountFailed);
        // Replaces a rename failure if there was one, so a single error is thrown, the one about
        // the lost mount.
        renameFailure = std::make_exception_ptr(KessaFailure(
            KessaFailure::kUnavailable, "The location is named \u201c" + newName +
                                            "\u201d, but the file manager could not reconnect. "
                                            "Choose Mount to try again. Your files "
                                            "are kept."));
      }
    }
    failure = renameFailure;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  catalog.renamingDrives_.erase(drive);
  if (failure) std::rethrow_exception(failure);
}

void KessaModel::deleteDrive(const kessa::Drive& drive) {
  if (!session.client.get()) return;
  if (!services_.confirm.confirm({"Delete \u201c" + drive.name + "\u201d?",
                                  "This removes the drive and its files from your account. Export "
                                  "anything you want to keep first.",
                                  "Cancel", "Delete drive"})) {
    return;
  }
  run(perform(
      [this, drive, current = session.client.get()] { return deleteTask(drive, current); }));
}

// Saved changes are checked on both sides of the unmount, and the service is asked to delete only
// when both checks pass. The local entries go last, so a refused deletion leaves the controller in
// the catalog.
MainTask KessaModel::deleteTask(kessa::Drive drive, std::shared_ptr<kessa::KessaClient> current) {
  const auto protectedChanges = [this, &drive] {
    const kessa::SavedDriveChanges* entry = saved.entry(drive.id);
    return saved.savedChangesIssue.get() || (entry && entry->needsProtection());
  };
  auto before = join(refreshSavedChanges());
  co_await before;
  const std::vector<kessa::ImportJob> jobs = services_.imports.jobs();
  const bool importing = std::any_of(jobs.begin(), jobs.end(), [&](const kessa::ImportJob& job) {
    // Finished imports do not stand in the way; one unfinished job for this drive is enough to
    // refuse.
    return job.drive == drive.id && !job.finished();
  });
  if (importing || protectedChanges()) {
    throw KessaFailure(
        KessaFailure::kConflict,
        "Finish imports and review changes saved on this computer before deleting this "
        "drive.");
  }
  if (const auto found = catalog.mounts_.find(drive.id); found != catalog.mounts_.end()) {
    auto work = offMain(found->second->unmount());
    co_await work;
  }
  // Unmounting can bring changes to light that the first check did not see. A refusal here leaves
  // the drive undeleted but already unmounted.
  auto after = join(refreshSavedChanges());
  co_await after;
  if (protectedChanges()) {
    throw KessaFailure(KessaFailure::kConflict,
                       "This drive still has changes saved on this computer.");
  }
  auto remove = offMain([current, id = drive.id](std::stop_token stop) {
    current->rpc<Done>("delete_drive", {{"drive", id}, {"confirm", id}}, stop);
  });
  co_await remove;
  catalog.mounts_.erase(drive.id);
  // Unlike an eject, which sets kNotMounted, the state is removed altogether, since the drive
  // itself no longer exists.
  auto states = catalog.mountStates.get();
  states.erase(drive.id);
  catalog.mountStates.set(std::move(states));
  rememberMounts();
  auto reload = offMain([current](std::stop_token stop) { return current->drives(stop); });
  catalog.list(co_await reload);
  // A selection that pointed at the deleted drive moves to the first one left, or to none when the
  // list is empty.
  if (catalog.selectedDrive.get() == drive.id) {
    catalog.selectedDrive.set(catalog.drives.get().empty() ? std::string()
                                                           : catalog.drives.get().front().id);
  }
}

MainTask KessaModel::createLocation(std::string name) {
  const std::shared_ptr<kessa::KessaClient> current = session.client.get();
  if (!current) throw KessaFailure(KessaFailure::kNotSignedIn, "Connect your account first.");
  auto create = offMain([current, name](std::stop_token stop) {
    return current->rpc<kessa::Drive>("create_drive", {{"name", name}}, stop);
  });
  const kessa::Drive created = co_await create;
  // Refreshed before selecting and mounting, so that the catalog can list the new drive and
  // mountRequest finds its name and not the default one.
  auto reload = join(refresh());
  co_await reload;
  catalog.selectedDrive.set(created.id);
  mountDrive(created.id, std::nullopt, false, false);
}

}  // namespace varnex
