/*
 * Keeps the drives on show and their mounts, and answers whether a drive is mounted in two ways.
 * Operations go through inUse(), which asks the mount system at once; views read the derived set,
 * computed again when a mount state is set or the table watcher's job runs on the executor. The
 * listed entries follow from that set, and the selected one from them. The controller map itself
 * announces nothing, so a change to it must be followed by setMountState() or an update of the
 * set.
 */
#include "VarnexKessa/model/ModelCatalog.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace varnex {

ModelCatalog::ModelCatalog(const MountSystem& system, MainExecutor& executor, ModelSession& session)
    : system_(system),
      session_(session),
      mounted([this] { return mountedDrives(); }, mountStates),
      listed([this] { return listedMounts(); }, drives, mountStates, mountAvailable, mounted),
      selected(
          [this]() -> std::optional<DriveMount> {
            for (const DriveMount& entry : listed.get()) {
              if (entry.drive.id == selectedDrive.get()) return entry;
            }
            return std::nullopt;
          },
          listed, selectedDrive),
      setupRequired(
          [this] {
            return session_.client.get() && !session_.offline.get() &&
                   !session_.needsSignIn.get() && (!setupCompleted.get() || !mountAvailable.get());
          },
          session_.client, session_.offline, session_.needsSignIn, setupCompleted, mountAvailable),
      watcher_(system.tableFile()) {
  // Changes close together are followed once: no job is posted while one waits to run.
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<ModelCatalog*> self = self_;
  watcher_.start([&executor, waiting, self] {
    // exchange returns the old value: true means a job is already waiting, and that job will read
    // the table late enough to see this change too.
    if (waiting->exchange(true)) return;
    executor.post([waiting, self] {
      // Lowered before the update: a change announced while the table is being read then posts
      // another job, where lowering it afterwards would lose that change.
      waiting->store(false);
      if (auto catalog = self.lock()) (*catalog)->mounted.update();
    });
  });
}

bool ModelCatalog::inUse(const IMountController& controller) const {
  const std::optional<std::string>& path = controller.mountPath();
  return path && system_.isMounted(*path, controller.resourceDirectory());
}

std::optional<std::string> ModelCatalog::mountPath(const std::string& drive) const {
  if (!isMounted(drive)) return std::nullopt;
  return mounts_.at(drive)->mountPath();
}

std::optional<std::string> ModelCatalog::mountedPath(const std::string& drive) const {
  const auto found = mounts_.find(drive);
  // Both tests are needed: the derived set can still name a drive whose controller was just
  // erased.
  if (found == mounts_.end() || !mounted.get().contains(drive)) return std::nullopt;
  return found->second->mountPath();
}

bool ModelCatalog::isMounted(const std::string& drive) const {
  const auto found = mounts_.find(drive);
  return found != mounts_.end() && inUse(*found->second);
}

std::string ModelCatalog::mountStatus(const std::string& drive) const {
  const auto found = mountStates.get().find(drive);
  if (found != mountStates.get().end()) return found->second;
  return mountAvailable.get() ? kNotMounted : kSetupRequired;
}

bool ModelCatalog::hasMountedDrive() const {
  return std::any_of(mounts_.begin(), mounts_.end(),
                     [this](const auto& entry) { return inUse(*entry.second); });
}

std::optional<kessa::Drive> ModelCatalog::drive() const {
  for (const kessa::Drive& entry : drives.get()) {
    if (entry.id == selectedDrive.get()) return entry;
  }
  return std::nullopt;
}

void ModelCatalog::list(std::vector<kessa::Drive> listed) {
  const auto names = [](const std::vector<kessa::Drive>& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(),
                       [&id](const kessa::Drive& entry) { return entry.id == id; });
  };
  // Rebuilt on each call, so a drive the catalog names again loses its mark. With A, B and C on
  // show, controllers for B and C, and a new list of A and D, the result is A, D, B, C with B and
  // C marked.
  unlisted_.clear();
  for (const kessa::Drive& entry : drives.get()) {
    if (!mounts_.contains(entry.id) || names(listed, entry.id)) continue;
    unlisted_.insert(entry.id);
    listed.push_back(entry);
  }
  drives.set(std::move(listed));
}

void ModelCatalog::dropUnlisted(const std::string& drive) {
  // The mark decides: without one the drive belongs to the catalog, and its entry stays after an
  // eject.
  if (unlisted_.erase(drive) == 0) return;
  std::vector<kessa::Drive> listed = drives.get();
  std::erase_if(listed, [&drive](const kessa::Drive& entry) { return entry.id == drive; });
  drives.set(std::move(listed));
}

// Setting the states also computes the mounted set again, so a controller must be added or erased
// before this call, as signOut() does.
void ModelCatalog::setMountState(const std::string& drive, const std::string& state) {
  auto states = mountStates.get();
  states[drive] = state;
  mountStates.set(std::move(states));
}

std::vector<ModelCatalog::DriveMount> ModelCatalog::listedMounts() const {
  std::vector<DriveMount> result;
  for (const kessa::Drive& drive : drives.get()) {
    result.push_back({.drive = drive,
                      .status = mountStatus(drive.id),
                      .mounted = mounted.get().contains(drive.id)});
  }
  return result;
}

std::set<std::string> ModelCatalog::mountedDrives() const {
  std::set<std::string> result;
  if (mounts_.empty()) return result;
  // One read of the table for every drive.
  const std::vector<MountInfo> table = system_.mountTable();
  for (const auto& [drive, controller] : mounts_) {
    const std::optional<std::string>& path = controller->mountPath();
    if (path && system_.isMountedIn(table, *path, controller->resourceDirectory()))
      result.insert(drive);
  }
  return result;
}

}  // namespace varnex
