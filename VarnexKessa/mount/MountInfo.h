// One row of the system's mount table as the mount controller sees it. Immutable value.
#pragma once

#include <cstdint>
#include <string>

namespace varnex {

struct MountInfo {
  std::string path;        // the mount point, unescaped
  std::string kind;        // "smbfs" for the mount helper's mounts, "varnexfs" for the extension's,
                           // else the system's type name (MountKinds)
  std::string source;      // for the helper's mounts //<user>@127.0.0.1:<port>/<share>, the share
                           // percent-encoded; else what the system lists
  std::string systemType;  // the type name as the system lists it ("cifs", "fuse.kessa", ...)
  std::uint32_t major = 0;  // the device number stat reports for the mount's files, which names
  std::uint32_t minor = 0;  // a FUSE mount's connection

  // True for a mount the kernel's FUSE layer serves: its owner unmounts it with fusermount3.
  bool isFuse() const { return systemType.starts_with("fuse."); }

  friend bool operator==(const MountInfo&, const MountInfo&) = default;
};

}  // namespace varnex
