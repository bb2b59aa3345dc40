// The largest file the whole-content roads (WRITE and truncation on a file system that cannot
// open files for writing) will make: they hold the file in memory, so a client's offset or size
// must not choose how much the server allocates. Beyond it they fail with EFBIG, which clients
// see as STATUS_DISK_FULL. Described in docs/smb-server.md.
#pragma once

#include <cstdint>

namespace smb {

inline constexpr std::int64_t kWholeContentLimit = std::int64_t{1} << 30;  // 1 GiB

}  // namespace smb
