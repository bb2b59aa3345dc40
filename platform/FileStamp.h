// What tells one version of a file from another when files are only ever replaced by rename:
// device, inode, size, owner, kind and permission bits, and the modification and change times
// to the nanosecond. A change of content, owner or mode, or a replacement, changes the stamp. A
// plain value; stateless to take; safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/FileSystem.h"

namespace kessa {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  uid_t owner = 0;
  FileKind kind = FileKind::other;
  mode_t permissions = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;

  // The stamp of what `facts` describe.
  static FileStamp of(const FileFacts& facts);
  // The stamp of `path` itself (a final link is stamped, never followed), taken through
  // `files`; none when nothing is at `path`. Throws std::system_error for every other failure.
  static std::optional<FileStamp> ifPresent(const std::filesystem::path& path,
                                            FileSystem& files = FileSystem::real());

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace kessa
