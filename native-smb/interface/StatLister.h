// Optional on a Filesystem: a folder's children with their attributes in one call, for front
// ends that report both at once (a FUSE readdirplus, `ls -l`). Same error and thread-safety
// rules as Filesystem.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "native-smb/interface/DirEntry.h"
#include "native-smb/interface/Stat.h"

namespace smb {

class StatLister {
 public:
  virtual ~StatLister() = default;

  // As Filesystem::listDir, each child with the attributes stat() would give it.
  virtual std::vector<std::pair<DirEntry, Stat>> listDirWithStats(const std::string& path) = 0;
};

}  // namespace smb
