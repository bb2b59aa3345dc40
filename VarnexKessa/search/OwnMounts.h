// The app's own mount points, as local search leaves them out: for each drive of the catalog, in
// order, the mount point of its controller when the mount table's row there is the extension's
// ("varnexfs", any letter case), or the helper's ("smbfs") proven to be that drive's own session
// and that session still runs. A missing row, another kind or a failed proof leaves the mount
// point out (so a stale helper mount's files may be offered). Reads the table once. Stateless;
// call on the model's thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KessaCore/records/Drive.h"
#include "VarnexKessa/mount/IMountController.h"
#include "VarnexKessa/mount/MountSystem.h"

namespace varnex {

class OwnMounts {
 public:
  static std::vector<std::string> points(
      const std::vector<kessa::Drive>& drives,
      const std::map<std::string, std::unique_ptr<IMountController>>& mounts,
      const MountSystem& system);
};

}  // namespace varnex
