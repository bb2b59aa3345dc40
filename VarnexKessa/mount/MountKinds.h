// The one place that maps the system's mount types to the kinds the mount controller compares:
// the kernel's SMB client ("cifs", "smb3") and the mount helper's own FUSE mount ("fuse.kessa",
// docs/native-session.md) are the helper's "smbfs"; the extension's FUSE mount
// "fuse.varnexfs" is "varnexfs"; every other type keeps its name. For a kernel SMB row it also
// rebuilds the source form //<user>@127.0.0.1:<port>/<share> that the helper's FUSE mount lists as
// it stands, from the row's //<host>/<share> and its username= and port= options. Stateless; safe
// for concurrent use.
#pragma once

#include <string_view>

#include "VarnexKessa/mount/MountInfo.h"
#include "platform/MountTable.h"

namespace varnex {

class MountKinds {
 public:
  // The kinds; compared as the controller's rules say (helper exactly, extension in any case).
  static constexpr const char* kHelper = "smbfs";
  static constexpr const char* kExtension = "varnexfs";
  // The system's type names of the helper's and the extension's FUSE mounts: never change.
  static constexpr const char* kHelperFuseType = "fuse.kessa";
  static constexpr const char* kExtensionFuseType = "fuse.varnexfs";

  static MountInfo infoOf(const kessa::MountTable::Entry& entry);

  static bool isHelper(std::string_view kind) { return kind == kHelper; }
  static bool isExtension(std::string_view kind);
};

}  // namespace varnex
