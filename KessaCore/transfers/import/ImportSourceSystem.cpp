/*
 * Forwards to the Linux calls with two styles of error: the status calls throw with errno as the
 * code, while the attribute calls return the raw -1 and leave errno for the caller to read.
 */
#include "KessaCore/transfers/import/ImportSourceSystem.h"

#include <sys/xattr.h>

#include <cerrno>
#include <system_error>

namespace kessa {

struct stat ImportSourceSystem::lstat(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "lstat " + path.string());
  }
  return status;
}

struct stat ImportSourceSystem::fstat(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "fstat");
  }
  return status;
}

ssize_t ImportSourceSystem::listAttributes(int descriptor, char* names, std::size_t size) {
  return ::flistxattr(descriptor, names, size);
}

ssize_t ImportSourceSystem::getAttribute(int descriptor, const char* name, void* value,
                                         std::size_t size) {
  return ::fgetxattr(descriptor, name, value, size);
}

ImportSourceSystem& ImportSourceSystem::real() {
  // Built on first use; the language makes that initialization safe when several threads arrive
  // together.
  static ImportSourceSystem system;
  return system;
}

}  // namespace kessa
