// The file-status and extended-attribute calls through which imports examine their sources, so a
// test can pose a case the local file system cannot hold (a set-user-ID bit it refuses, an
// attribute that vanishes between listing and reading). The real one forwards to the system.
// Implementations are safe for concurrent use.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>

namespace kessa {

class ImportSourceSystem {
 public:
  virtual ~ImportSourceSystem() = default;

  // The status of `path` itself, a final symbolic link not followed. Throws std::system_error.
  virtual struct stat lstat(const std::filesystem::path& path);
  // The status of the open `descriptor`. Throws std::system_error.
  virtual struct stat fstat(int descriptor);
  // As flistxattr(2) and fgetxattr(2): the byte count, or -1 with errno set.
  virtual ssize_t listAttributes(int descriptor, char* names, std::size_t size);
  virtual ssize_t getAttribute(int descriptor, const char* name, void* value, std::size_t size);

  // The system's own calls.
  static ImportSourceSystem& real();
};

}  // namespace kessa
