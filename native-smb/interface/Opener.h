// Optional on a ServedFileSystem: files can be opened, so that reads and writes of an SMB handle go
// through the open File instead of whole-content ReadFile and WriteFile. Same error and
// thread-safety rules as ServedFileSystem.
#pragma once

#include <memory>
#include <string>

#include "native-smb/interface/File.h"

namespace served {

class Opener {
 public:
  virtual ~Opener() = default;

  // Opens an existing file (never a folder). The result may also be a WritableFile, and then the
  // handle writes through it. Never null; a failure throws std::system_error.
  virtual std::unique_ptr<File> openFile(const std::string& path) = 0;
};

}  // namespace served
