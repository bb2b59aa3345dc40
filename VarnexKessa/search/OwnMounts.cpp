/*
 * Checks each drive's controller against one snapshot of the mount table and keeps the paths whose
 * row the app can claim.
 */
#include "VarnexKessa/search/OwnMounts.h"

#include "VarnexKessa/mount/MountKinds.h"

namespace varnex {

std::vector<std::string> OwnMounts::points(
    const std::vector<kessa::Drive>& drives,
    const std::map<std::string, std::unique_ptr<IMountController>>& mounts,
    const MountSystem& system) {
  std::vector<std::string> points;
  const std::vector<MountInfo> table = system.mountTable();
  for (const kessa::Drive& drive : drives) {
    const auto found = mounts.find(drive.id);
    // A drive without a controller, or whose controller has no mount path, adds nothing.
    if (found == mounts.end() || !found->second->mountPath()) continue;
    const std::string& path = *found->second->mountPath();
    const std::optional<MountInfo> row = MountSystem::find(table, path);
    if (!row) continue;
    const auto& resource = found->second->resourceDirectory();
    // The kind alone settles an extension row; the two session checks run only for a helper row,
    // and both must hold.
    if (MountKinds::isExtension(row->kind) ||
        (MountKinds::isHelper(row->kind) && system.ownedNativeMount(path, row->source, resource) &&
         system.nativeSessionIsRunning(resource))) {
      points.push_back(path);
    }
  }
  return points;
}

}  // namespace varnex
