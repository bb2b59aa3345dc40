// What tells one version of a file from another when files are only ever replaced by rename:
// device, inode, size, owner and mode, and the modification and change times to the
// nanosecond. A change of content, owner or mode, or a replacement, changes the stamp. A plain
// value; stateless to take; safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kessa {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  uid_t owner = 0;
  mode_t mode = 0;  // kind and permission bits
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;

  // The stamp of `path` itself (lstat: a final link is stamped, never followed); none when
  // nothing is at `path`. Throws std::system_error for every other failure.
  static std::optional<FileStamp> ifPresent(const std::filesystem::path& path);

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace kessa
