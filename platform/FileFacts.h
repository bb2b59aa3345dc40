// What the file system tells about one path itself (a final symbolic link is described, never
// followed). Stateless; safe for concurrent use.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kessa {

enum class FileKind { regular, directory, symbolicLink, other };

struct FileFacts {
  FileKind kind = FileKind::other;
  std::int64_t size = 0;            // logical length in bytes
  std::int64_t allocatedBytes = 0;  // allocated blocks × 512
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t linkCount = 0;
  uid_t owner = 0;
  mode_t permissions = 0;  // the permission bits alone
  double modified = 0;     // content modification, wall-clock seconds since 1970 with fraction
  timespec modifiedAt{};   // the same to the nanosecond
  timespec changedAt{};    // last status change (ctime), to the nanosecond
  // The kernel's id of the mount that holds it, which no later mount reuses; none when the
  // facts come from a call that does not tell it (stat, fstat) or a kernel that has none.
  std::optional<std::uint64_t> mount;

  // The facts an lstat, stat or fstat reported.
  static FileFacts fromStat(const struct stat& status);
  // The facts a statx asked for statxFields() reported.
  static FileFacts fromStatx(const struct statx& status);
  // What a statx is asked for: what stat tells, and the unique mount id.
  static unsigned statxFields();
  // The facts of `path` (lstat). Throws std::system_error when they cannot be read.
  static FileFacts of(const std::filesystem::path& path);
  // The same, or none when nothing exists at `path` (a dangling link exists). Throws
  // std::system_error for every other failure.
  static std::optional<FileFacts> ifPresent(const std::filesystem::path& path);
};

}  // namespace kessa
