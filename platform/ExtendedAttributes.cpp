#include "platform/ExtendedAttributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <system_error>

namespace kessa {

std::string ExtendedAttributes::storedName(std::string_view name) {
  return "user." + std::string(name);
}

void ExtendedAttributes::set(int descriptor, std::string_view name, ByteView value) {
  const std::string stored = storedName(name);
  if (::fsetxattr(descriptor, stored.c_str(), value.data(), value.size(), 0) != 0) {
    throw std::system_error(errno, std::generic_category(), "fsetxattr");
  }
}

}  // namespace kessa
