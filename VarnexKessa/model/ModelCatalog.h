// The model's drives and mounts: the account's drive catalog and the drive on show, the drives'
// mount controllers and mount states, whether drives can be mounted here, first-run setup, the
// drives' content revisions, and the facts the views show from them as derived values. Owned by
// KessaModel, whose operations (mounting, ejecting, renaming, the polling loop) change it; main
// thread only, as every part of the model. The mount system, the main executor and the session
// must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/records/Drive.h"
#include "VarnexKessa/app/Derived.h"
#include "VarnexKessa/app/MainExecutor.h"
#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/model/ModelSession.h"
#include "VarnexKessa/mount/IMountController.h"
#include "VarnexKessa/mount/MountSystem.h"
#include "platform/MountTableWatcher.h"

namespace varnex {

class ModelCatalog {
 public:
  // The mount states, shown and compared as they stand.
  static constexpr const char* kMounting = "Mounting\u2026";
  static constexpr const char* kMounted = "Mounted";
  static constexpr const char* kNotMounted = "Not mounted";
  static constexpr const char* kMountFailed = "Mount failed";
  static constexpr const char* kSetupRequired = "Setup required";

  // A listed drive as the views show it: the drive, its mount status (mountStatus of its id) and
  // whether it is mounted (in `mounted`).
  struct DriveMount {
    kessa::Drive drive;
    std::string status;
    bool mounted = false;
    bool operator==(const DriveMount&) const = default;
  };

 private:
  struct PendingOpen {
    std::optional<std::string> path;
    bool reveal = false;
  };
  friend class KessaModel;

  // First: the derived values below read them.
  const MountSystem& system_;
  ModelSession& session_;
  std::map<std::string, std::unique_ptr<IMountController>> mounts_;

 public:
  // Watches the system's table file for the changes the kernel announces, and follows them on
  // `executor`.
  ModelCatalog(const MountSystem& system, MainExecutor& executor, ModelSession& session);
  ModelCatalog(const ModelCatalog&) = delete;
  ModelCatalog& operator=(const ModelCatalog&) = delete;

  Observed<std::vector<kessa::Drive>> drives;
  Observed<std::string> selectedDrive;
  // Per drive id, counts of the changes seen in its files, from the service and from this
  // computer (KessaModel::changed).
  Observed<std::map<std::string, std::int64_t>> contentRevision;
  Observed<std::map<std::string, std::int64_t>> localContentRevision;
  // Per drive id, its mount state text.
  Observed<std::map<std::string, std::string>> mountStates;
  Observed<bool> mountAvailable{false};
  Observed<std::string> extensionMessage{"Checking drive connection\u2026"};
  Observed<bool> setupCompleted{false};

  // Derived: the ids of the drives mounted as isMounted() says, listed or not. Computed again when
  // a mount state changes (the model changes one with each mount controller it adds or drops),
  // when the kernel announces a change of the mount table (a mount taken down outside the app
  // leaves it without waiting for the next polling pass), and at each polling pass (a helper
  // whose session ended leaves its mount in the table). The model's operations ask isMounted()
  // itself, which reads the table as it stands; views follow this value.
  Derived<std::set<std::string>> mounted;
  // Derived: each drive of `drives`, in its order, with its mount status and whether it is
  // mounted; the selected drive's (none when the catalog does not list it); and requiresSetup().
  Derived<std::vector<DriveMount>> listed;
  Derived<std::optional<DriveMount>> selected;
  Derived<bool> setupRequired;

  // The mount controllers by drive id, in id order.
  const std::map<std::string, std::unique_ptr<IMountController>>& mounts() const { return mounts_; }
  // Per drive id, the sequence number of the last service event seen.
  const std::map<std::string, std::int64_t>& cursors() const { return cursors_; }

  // The mount point of a mounted drive; none when it is not mounted.
  std::optional<std::string> mountPath(const std::string& drive) const;
  // The same for a drive `mounted` holds (the views' form); none for any other.
  std::optional<std::string> mountedPath(const std::string& drive) const;
  // The drive has a controller whose mount the system's mount table shows as its own.
  bool isMounted(const std::string& drive) const;
  // Its state text; without one, kNotMounted when drives can be mounted, else kSetupRequired.
  std::string mountStatus(const std::string& drive) const;
  // Whether some drive is mounted, from the table as it stands (the views' form: `mounted`).
  bool hasMountedDrive() const;
  // The selected drive as listed; none when the catalog does not list it.
  std::optional<kessa::Drive> drive() const;
  // Connected, online and signed in, with setup not done or mounting not available.
  bool requiresSetup() const { return setupRequired.get(); }

 private:
  bool inUse(const IMountController& controller) const;
  void setMountState(const std::string& drive, const std::string& state);
  std::vector<DriveMount> listedMounts() const;
  // Publishes `listed` as the drives on show, keeping the entry on show of each mount whose drive
  // it no longer names until that mount goes: the user still sees a mount an eject of the model's
  // could not take down, with its state, and can eject it once its files are closed.
  void list(std::vector<kessa::Drive> listed);
  // Takes the kept entry of `drive` off the drives on show once its mount went; nothing for a
  // listed drive.
  void dropUnlisted(const std::string& drive);
  std::set<std::string> mountedDrives() const;

  std::set<std::string> renamingDrives_;
  std::set<std::string> ejectingUnlisted_;  // KessaModel::ejectUnlisted's ejects, until they end
  std::set<std::string> unlisted_;          // list()'s kept entries of unlisted mounts
  std::map<std::string, PendingOpen> pendingOpen_;
  std::map<std::string, std::int64_t> cursors_;

  // Found by the watcher's jobs only while the catalog lives.
  const std::shared_ptr<ModelCatalog*> self_ = std::make_shared<ModelCatalog*>(this);
  // Last: stopped first, so no announcement comes in while the rest goes.
  kessa::MountTableWatcher watcher_;
};

}  // namespace varnex
