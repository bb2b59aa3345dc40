// Optional on a File: its attributes from the open handle, which answer QUERY_INFO on that
// handle; without it the server asks the ServedFileSystem for the handle's path. Same error and
// thread-safety rules as File.
#pragma once

#include <optional>

#include "native-smb/interface/Stat.h"

namespace served {

class FileStatter {
 public:
  virtual ~FileStatter() = default;

  virtual Stat stat() = 0;
  // The attributes the open itself found, when it found them without a request of its own;
  // none otherwise.
  virtual std::optional<Stat> statAtOpen() const { return std::nullopt; }
};

}  // namespace served
