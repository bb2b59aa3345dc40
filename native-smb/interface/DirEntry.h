// One child of a folder as ServedFileSystem::listDir reports it. The server uses only `name`; the
// other fields are there for file systems that know them. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace served {

struct DirEntry {
  std::string name;
  // 1 for a file, 2 for a folder, 0 when unknown.
  std::uint8_t fileType = 0;
  std::uint64_t inode = 0;
};

}  // namespace served
