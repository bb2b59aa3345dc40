// The listing a folder handle hands out across QUERY_DIRECTORY requests: one snapshot of the
// folder, taken at the handle's first query or at a restart, filtered by that query's pattern
// and handed out in order. Later changes to the folder are not seen until the client restarts
// the scan. Belongs to its handle, so to its connection's request loop. A plain value.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "native-smb/interface/Stat.h"

namespace smb {

struct DirectorySearch {
  struct Entry {
    std::string name;
    served::Stat stat;
  };

  // ".", "..", then the children in the server's listing order.
  std::vector<Entry> entries;
  // The index of the next entry to hand out.
  std::size_t next = 0;
};

}  // namespace smb
