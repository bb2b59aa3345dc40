// Optional on a ServedFileSystem: empties the file at a path's stored letter case, or makes the
// file when no name matches, and opens it, in one call, for file systems where the lookup of
// CaseFinder::storedCase and the making of FileCreator::createFile cost a request each. Same
// error and thread-safety rules as ServedFileSystem.
#pragma once

#include <memory>
#include <string>

#include "native-smb/interface/File.h"
#include "native-smb/interface/Stat.h"

namespace served {

class FileReplacer {
 public:
  struct Replaced {
    // The stored path (as CaseFinder::storedCase finds it), or `path` as given for a file made.
    std::string path;
    // Whether something was at the path: a file now emptied, or a folder left as it was.
    bool existed = false;
    // The attributes afterwards: a folder's when a folder was found.
    Stat stat;
    // The open file; null for a folder.
    std::unique_ptr<File> file;
  };

  virtual ~FileReplacer() = default;

  // As above for `path`, which names no stream. A failure throws std::system_error; when it
  // comes after the file was made or emptied, it stays so.
  virtual Replaced replaceFile(const std::string& path) = 0;
};

}  // namespace served
