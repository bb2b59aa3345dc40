// Signing the model out of its session.
#include "KessaCore/client/procedures/AccountProcedures.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

namespace fs = std::filesystem;
using kessa::KessaFailure;

MainTask KessaModel::signOut() {
  for (const auto& [drive, controller] : catalog.mounts_) {
    if (controller->mounting()) {
      surfaces.error.set(kSignOutWhileMounting);
      co_return;
    }
  }
  if (transfers.slotInUse.get()) {
    surfaces.error.set(kSignOutWhileDownloading);
    co_return;
  }
  // The import list shows why; nothing to add.
  if (transfers.activeTransfers.get() != 0 || !session.client.get()) co_return;
  // Programs may have files of the drives open: ejecting them is the user's to choose.
  if (catalog.hasMountedDrive() && !services_.confirm.confirm(signOutAlert())) co_return;
  const std::string endpoint = session.client.get()->endpoint();
  auto work = join(perform([this, endpoint] { return signOutWork(endpoint); }));
  co_await work;
}

Alert KessaModel::signOutAlert() {
  return {"Sign out and eject your drives?",
          "Signing out ejects every drive mounted on this computer. Apps that have files open on "
          "them lose access to those files.",
          "Cancel", "Sign Out"};
}

MainTask KessaModel::signOutWork(std::string endpoint) {
  session.closingConnection = true;
  try {
    auto before = join(refreshSavedChanges());
    co_await before;
    if (saved.hasOwnSavedChanges()) throw SavedChangesRequireReview();

    std::vector<fs::path> folders;
    std::vector<std::string> ejecting;
    for (const auto& [drive, controller] : catalog.mounts_) {
      if (controller->resourceDirectory()) folders.push_back(*controller->resourceDirectory());
      ejecting.push_back(drive);
    }
    // One after another: a failure leaves the later drives mounted and the earlier ones ejected.
    for (const std::string& drive : ejecting) {
      const auto found = catalog.mounts_.find(drive);
      if (found == catalog.mounts_.end()) continue;
      auto eject = offMain(found->second->unmount());
      co_await eject;
      catalog.mounts_.erase(drive);
      catalog.setMountState(drive, ModelCatalog::kNotMounted);
    }
    // Drives mounted by an earlier run, which no controller here knows.
    auto sweep = offMain([&release = services_.mountRelease, support = policyURL().parent_path(),
                          root = mountRoot()](std::stop_token stop) {
      return release.unmountAll(support, root, stop);
    });
    for (fs::path& folder : co_await sweep) folders.push_back(std::move(folder));

    auto after = join(refreshSavedChanges());
    co_await after;
    if (saved.hasOwnSavedChanges()) throw SavedChangesRequireReview();
    if (transfers.activeTransfers.get() != 0 || !services_.imports.canQuit()) {
      throw KessaFailure(KessaFailure::kConflict, kSignOutWhileImporting);
    }

    const std::shared_ptr<kessa::KessaClient> current = session.client.get();
    // Access keys stay valid: only a session a sign-in started is ended at the service.
    if (current && kessa::AccountProcedures::endsSessionRemotely(session.token_)) {
      auto end = offMain([current](std::stop_token stop) {
        current->call(kessa::AccountProcedures::signOut(), stop);
      });
      co_await end;
    }
    if (current) current->forgetDriveCatalog();
    if (session.ownsStoredCredential) {
      if (options_.removeCredential) {
        options_.removeCredential(endpoint);
      } else {
        Credentials(services_.credentials).remove(endpoint);
      }
    }
    services_.imports.disconnect();
    for (const fs::path& folder : folders) {
      // A folder noted twice, or a file gone already, is no failure.
      std::error_code ignored;
      fs::remove(folder / kessa::SavedChangesStore::kMountFileName, ignored);
    }

    session.connectionRevision += 1;
    saved.savedChanges.set({});
    saved.savedChangesIssue.set(std::nullopt);
    catalog.localContentRevision.set({});
    transfers.offlineCopies.set({});
    transfers.offlineUpdateIssue.set(std::nullopt);
    if (poller_) poller_->cancel();
    session.token_.clear();
    session.client.set(nullptr);
    session.ownsStoredCredential = false;
    catalog.drives.set({});
    catalog.selectedDrive.set(std::string());
    catalog.cursors_.clear();
    catalog.pendingOpen_.clear();
    session.accountEmail.set(std::nullopt);
    session.needsSignIn.set(false);
    session.offline.set(false);
    session.reconnectAt.set(std::nullopt);
    surfaces.status.set("Not signed in");
  } catch (...) {
    session.closingConnection = false;
    throw;
  }
  session.closingConnection = false;
}

}  // namespace varnex
