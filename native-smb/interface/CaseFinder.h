// Optional on a ServedFileSystem: finds the stored letter case of a path in one call whose cost
// does not grow with the folders on it, for file systems that keep their names case-folded. Without
// it the server rebuilds the path element by element, listing a folder for each element not
// spelled as stored. Same error and thread-safety rules as ServedFileSystem.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native-smb/interface/File.h"
#include "native-smb/interface/Stat.h"

namespace served {

class CaseFinder {
 public:
  // A stored path with the attributes stat() gives it, learnt by the same lookup.
  struct Stored {
    std::string path;
    Stat stat;
    // When set (a file, never a folder), opens it as Opener::openFile(path) would, from what
    // the lookup learnt and without asking the file system again. Valid while the file system
    // is; callable once.
    std::function<std::unique_ptr<File>()> open;
  };

  virtual ~CaseFinder() = default;

  // The stored path whose every element equals the one of `path` under Unicode simple case
  // folding (the exact spelling first, else the first match in byte order); none when some
  // element has no match, and then stat() of `path` fails too. `path` names no stream. Throws
  // std::system_error when the file system cannot answer.
  virtual std::optional<Stored> storedCase(const std::string& path) = 0;
};

}  // namespace served
