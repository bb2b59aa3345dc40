// Optional on a ServedFileSystem: the file-system name reported to clients; without it the server
// reports its own default. Safe for concurrent use.
#pragma once

#include <string>

namespace served {

class FileSystemNamer {
 public:
  virtual ~FileSystemNamer() = default;

  virtual std::string fileSystemName() = 0;
};

}  // namespace served
