// Optional on a Filesystem: the file-system name reported to clients; without it the server
// reports its own default. Safe for concurrent use.
#pragma once

#include <string>

namespace smb {

class FileSystemNamer {
 public:
  virtual ~FileSystemNamer() = default;

  virtual std::string fileSystemName() = 0;
};

}  // namespace smb
