// Optional on a ServedFileSystem: named streams. A file system that offers it takes paths that end
// in
// ":" and a stream name ("/docs/a.txt:s") in every operation that addresses a file (stat, read,
// write, open, delete), and the SMB server then accepts stream names in CREATE and reports the
// named-streams capability. Same error and thread-safety rules as ServedFileSystem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace served {

// One named stream of a file.
struct StreamInfo {
  std::string name;  // as the SMB client sees it, without ":" and ":$DATA"
  std::int64_t size = 0;
};

class StreamFileSystem {
 public:
  virtual ~StreamFileSystem() = default;

  // The named streams of the file or folder at `path`, in any order; not its unnamed data.
  virtual std::vector<StreamInfo> listStreams(const std::string& path) = 0;
};

}  // namespace served
