// Optional on a ServedFileSystem that is an Opener: makes a file exist and be empty and opens it in
// one call, for file systems where that costs less than WriteFile, Stat and OpenFile apart.
// Same error and thread-safety rules as ServedFileSystem.
#pragma once

#include <memory>
#include <string>

#include "native-smb/interface/File.h"
#include "native-smb/interface/Stat.h"

namespace served {

class FileCreator {
 public:
  // The file as made: its attributes afterwards and the open file (never null; it may also be
  // a WritableFile, as from Opener::openFile).
  struct Created {
    Stat stat;
    std::unique_ptr<File> file;
  };

  virtual ~FileCreator() = default;

  // Creates the file or named stream `path`, or empties the one there (never a folder), and
  // opens it. A failure throws std::system_error; when it comes after the file was made, the
  // file stays made.
  virtual Created createFile(const std::string& path) = 0;
};

}  // namespace served
