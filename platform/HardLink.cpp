#include "platform/HardLink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kessa {

void HardLink::create(const std::filesystem::path& existing, const std::filesystem::path& link) {
  // Flags 0: linkat does not follow a symbolic link at `existing`.
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) != 0) {
    throw std::system_error(errno, std::generic_category(), link.string());
  }
}

}  // namespace kessa
