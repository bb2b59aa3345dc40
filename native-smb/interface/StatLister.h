// Optional on a ServedFileSystem: a folder's children with their attributes in one call, for front
// ends that report both at once (a FUSE readdirplus, `ls -l`). Same error and thread-safety
// rules as ServedFileSystem.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "native-smb/interface/DirEntry.h"
#include "native-smb/interface/Stat.h"

namespace served {

class StatLister {
 public:
  virtual ~StatLister() = default;

  // As ServedFileSystem::listDir, each child with the attributes stat() would give it.
  virtual std::vector<std::pair<DirEntry, Stat>> listDirWithStats(const std::string& path) = 0;
};

}  // namespace served
