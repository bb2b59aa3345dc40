// Connecting the model to the service.
#include <algorithm>

#include "KessaCore/client/journal/CloudImportClient.h"
#include "KessaCore/records/KessaIdentity.h"
#include "KessaCore/transfers/import/ImportArchive.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/MountedCredential.h"
#include "platform/Cancelled.h"
#include "platform/PrivateFiles.h"

namespace varnex {

namespace fs = std::filesystem;
using kessa::KessaFailure;

std::optional<kessa::JournalAccountBinding> KessaModel::accountBindingOf(
    const std::string& endpoint, const std::string& token, std::stop_token stop) {
  try {
    // A client of its own, kept for this one request: no metrics, policy or cache.
    return kessa::KessaClient(kessa::KessaClient::validatedURL(endpoint), token, std::nullopt,
                              std::nullopt, std::nullopt)
        .accountSession(stop)
        .journalBinding;
  } catch (const std::exception&) {
    // The switch asks the service again for the catalog, and reports what fails there.
    return std::nullopt;
  }
}

std::optional<kessa::JournalAccountBinding> KessaModel::keptBindingOf(
    const std::string& endpoint, const std::string& token) const {
  std::string service;
  try {
    service = kessa::KessaClient::validatedURL(endpoint);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto ofThisKey = [&](const std::optional<kessa::JournalAccountBinding>& kept) {
    if (!kept) return false;
    try {
      kept->validate(service, token);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  try {
    const std::optional<Credentials::Connection> stored =
        Credentials(services_.credentials).load(service);
    if (stored && ofThisKey(stored->journalBinding)) return stored->journalBinding;
  } catch (const std::exception&) {
  }
  const kessa::PrivateFiles files;
  std::error_code unlisted;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(supportFolder() / "Mounts", unlisted)) {
    const std::string name = entry.path().filename().string();
    if (!kessa::KessaIdentity::uuid(name)) continue;
    try {
      const MountedCredential::Answer answer =
          MountedCredential::read(files.read(entry.path() / "mount.json", kMaximumMountFile,
                                             kessa::PrivateFiles::Check::closed),
                                  name, service);
      if (answer.connection && answer.connection->token == token &&
          ofThisKey(answer.connection->journalBinding))
        return answer.connection->journalBinding;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

MainTask KessaModel::connect(std::string endpoint, std::string token, bool persist,
                             std::optional<kessa::JournalAccountBinding> binding) {
  if (!binding) {
    // One account, one journal identity, whatever the way in: a connection that brings no
    // account binding (an access key, a token file, a credential kept without one) asks the
    // service for it, as the browser sign-in does, so that its journals, offline copies and
    // imports are the account's and not the key's. A service that names no realm, or cannot be
    // asked now, leaves the connection without one.
    if (surfaces.busy.get()) co_return;
    surfaces.busy.set(true);
    auto asked = offMain([endpoint, token](std::stop_token stop) {
      return accountBindingOf(endpoint, token, stop);
    });
    binding = co_await asked;
    // Out of reach (an offline start): the binding this computer keeps for this very key.
    if (!binding) binding = keptBindingOf(endpoint, token);
    surfaces.busy.set(false);
  }
  const std::shared_ptr<kessa::KessaClient>& current = session.client.get();
  const bool renews = current && current->journalBinding() && binding &&
                      current->journalBinding()->belongsToSameAccount(*binding);
  const auto anyMount = [this](auto test) {
    for (const auto& [drive, controller] : catalog.mounts_) {
      if (test(*controller)) return true;
    }
    return false;
  };
  const char* refusal = nullptr;
  if (transfers.slotInUse.get()) {
    refusal = "Finish or cancel the download before changing connections.";
  } else if (anyMount([](const IMountController& c) { return c.mounting(); })) {
    refusal = "Wait for the drive to finish mounting, then sign in again.";
  } else if (!renews && anyMount([this](const IMountController& c) { return catalog.inUse(c); })) {
    refusal = "Eject mounted drives before changing connections.";
  } else if (!renews && transfers.activeTransfers.get() != 0) {
    refusal = "Finish or cancel imports before changing connections.";
  }
  if (refusal) {
    surfaces.error.set(refusal);
    co_return;
  }
  // The switch runs as an action of perform: busy while it runs, its failure sorted the same way.
  auto switched = join(perform([this, endpoint, token, persist, binding, renews] {
    return connectSwitch(endpoint, token, persist, binding, renews);
  }));
  co_await switched;
  session.closingConnection = false;
}

MainTask KessaModel::connectSwitch(std::string endpoint, std::string token, bool persist,
                                   std::optional<kessa::JournalAccountBinding> binding,
                                   bool renews) {
  if (!renews) {
    auto checked = join(refreshSavedChanges());
    co_await checked;
    if (saved.hasOwnSavedChanges()) throw SavedChangesRequireReview();
  }
  const std::string service = kessa::KessaClient::validatedURL(endpoint);
  applyNetworkPolicy();
  std::shared_ptr<kessa::KessaClient> next =
      services_.clients({service, token, binding, policyURL(), supportFolder()});

  auto inspect = offMain(
      [store = savedChangesStore(), next](std::stop_token) { return store->inspect(*next); });
  for (const kessa::SavedDriveChanges& entry : co_await inspect) {
    // Another account's changes refuse only their own drive (its mount says why), not the
    // session: signing in here is how the user reaches the ways out of them.
    if (entry.issue && !ModelSavedChanges::ofAnotherAccount(entry))
      throw KessaFailure(KessaFailure::kConflict, *entry.issue);
  }
  kessa::ImportArchive::requireNoOtherPendingImports(supportFolder() / "Imports",
                                                     next->journalIdentity(""));
  auto load = offMain([next](std::stop_token stop) {
    try {
      return next->driveCatalog(true, stop);
    } catch (const KessaFailure& failure) {
      // The service's own sentence asks to sign in, which is what the user just did.
      if (failure.remote() && failure.refusesAccount()) {
        throw KessaFailure(failure.status(), kKeyRefused);
      }
      throw;
    }
  });
  kessa::DriveCatalog listing = co_await load;
  auto check = offMain([](std::stop_token stop) { kessa::Cancelled::check(stop); });
  co_await check;

  std::vector<std::string> kept;
  for (const auto& [drive, controller] : catalog.mounts_) {
    if (controller->mounting() || catalog.inUse(*controller)) kept.push_back(drive);
  }
  session.closingConnection = true;
  if (renews) {
    kessa::ImportQueue& imports = services_.imports;
    auto pause = offMain([&imports](std::stop_token stop) { imports.prepareForQuit(stop); });
    co_await pause;
  }
  if (binding) {
    const MountRelease& release = services_.mountRelease;
    for (const kessa::Drive& drive : listing.drives) {
      auto detach = offMain([&release, service, token, binding = *binding, id = drive.id,
                             support = supportFolder(), root = mountRoot()](std::stop_token stop) {
        release.detachForRenewal(service, token, binding, id, support, root, stop);
      });
      co_await detach;
    }
  }
  for (const std::string& drive : kept) {
    const auto found = catalog.mounts_.find(drive);
    if (found == catalog.mounts_.end() || catalog.inUse(*found->second)) continue;
    catalog.mounts_.erase(drive);
    catalog.setMountState(drive, ModelCatalog::kNotMounted);
  }
  if (persist) Credentials(services_.credentials).save(token, service, binding);
  auto importClient = std::make_shared<kessa::CloudImportClient>(*next);
  services_.imports.configure(supportFolder() / "Imports", *importClient);
  if (persist) writeSetting(services_.settings, kEndpointKey, service);

  // The new session, in one stretch without suspension.
  session.previousImportClient_ = std::exchange(session.importClient_, std::move(importClient));
  session.token_ = token;
  session.client.set(next);
  catalog.list(listing.drives);
  session.connectionRevision += 1;
  catalog.localContentRevision.set({});
  session.ownsStoredCredential = persist;
  catalog.selectedDrive.set(listing.drives.empty() ? std::string() : listing.drives.front().id);
  surfaces.showConnection.set(false);
  session.offline.set(listing.offline);
  session.reconnectAt.set(std::nullopt);
  surfaces.status.set(listing.offline ? "Offline \u00b7 files on this device are available"
                                      : "Connected");
  session.needsSignIn.set(false);

  catalog.cursors_.clear();
  auto checked = join(refreshSavedChanges());
  co_await checked;
  auto copies = join(refreshOfflineCopies());
  co_await copies;
  startPolling();

  std::vector<std::string> chosen;
  if (renews) {
    chosen = kept;
  } else if (const auto remembered =
                 services_.settings.get<std::vector<std::string>>(mountedDrivesKey(service))) {
    chosen = *remembered;
  } else if (!listing.drives.empty()) {
    chosen.push_back(listing.drives.front().id);
  }
  session.closingConnection = false;
  // A mount kept through a renewal whose drive the new catalog does not list.
  if (!listing.offline) ejectUnlisted();
  if (!catalog.mountAvailable.get()) co_return;
  for (const std::string& id : chosen) {
    const bool listed = std::any_of(listing.drives.begin(), listing.drives.end(),
                                    [&](const kessa::Drive& drive) { return drive.id == id; });
    if (listed) mountDrive(id, std::nullopt, false, false);
  }
}

std::optional<Credentials::Connection> KessaModel::existingMountedCredential(
    const std::string& endpoint) const {
  std::string wanted;
  try {
    wanted = kessa::KessaClient::validatedURL(endpoint);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const fs::path mounts = supportFolder() / "Mounts";
  std::error_code unlisted;
  fs::directory_iterator listing(mounts, unlisted);
  if (unlisted) return std::nullopt;
  std::error_code unresolved;
  const fs::path root = fs::canonical(mountRoot(), unresolved);
  if (unresolved) return std::nullopt;
  const kessa::PrivateFiles files;
  for (const fs::directory_entry& entry : listing) {
    const std::string name = entry.path().filename().string();
    if (!kessa::KessaIdentity::uuid(name)) continue;
    const fs::path resource = entry.path();
    const std::string point = MountRelease::mountPointOf(root, name);
    // Only a mount the table proves is this drive's own.
    if (!services_.mountSystem.isMounted(point, resource)) continue;
    kessa::Bytes bytes;
    try {
      bytes = files.read(resource / "mount.json", kMaximumMountFile,
                         kessa::PrivateFiles::Check::closed);
    } catch (const std::exception&) {
      continue;
    }
    const MountedCredential::Answer answer = MountedCredential::read(bytes, name, wanted);
    if (answer.verdict == MountedCredential::Verdict::skip) continue;
    return answer.connection;
  }
  return std::nullopt;
}

void KessaModel::startPolling() {
  if (poller_) poller_->cancel();
  poller_.emplace(pollingLoop());
  poller_->start(services_.executor, services_.workers);
}

}  // namespace varnex
