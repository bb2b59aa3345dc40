// Optional on a ServedFileSystem that is an Opener: changes that answer with the attributes they
// leave, for a front end that would otherwise ask for them at once (the FUSE front end answers
// the kernel with them). Same error and thread-safety rules as ServedFileSystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "native-smb/interface/FileCreator.h"
#include "native-smb/interface/FileTimePoint.h"
#include "native-smb/interface/Stat.h"

namespace served {

class ChangesWithAttributes {
 public:
  virtual ~ChangesWithAttributes() = default;

  // Makes the new, empty file `path` (which names no stream) and opens it, its attributes as
  // made; none, with nothing changed, when the file system refuses the name as taken (by a file
  // or a folder), so the caller may look at what is there.
  virtual std::optional<FileCreator::Created> createNew(const std::string& path) = 0;
  // Makes one folder as mkDir() does; its attributes as made.
  virtual Stat makeFolder(const std::string& path, std::uint16_t mode) = 0;
  // Makes `time` the modification time of the file or folder `path` (which names no stream);
  // its attributes afterwards, as stat() would give them.
  virtual Stat setModified(const std::string& path, FileTimePoint time) = 0;
};

}  // namespace served
