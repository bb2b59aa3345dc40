/*
 * Reads, writes, lists and removes extended attributes through the xattr calls on an open
 * descriptor, adding the "user." prefix on the way in and taking it off again in listings. The
 * length of a value or a name list is not known beforehand, so both readers ask for it first, then
 * fetch, and start over when the data outgrew the buffer in between.
 */
#include "platform/ExtendedAttributes.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kessa {
namespace {

constexpr std::string_view kPrefix = "user.";

// Reads errno, so it has to be called before anything else that could change it.
[[noreturn]] void fail(const char* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

}  // namespace

std::string ExtendedAttributes::storedName(std::string_view name) {
  return std::string(kPrefix) + std::string(name);
}

void ExtendedAttributes::set(int descriptor, std::string_view name, ByteView value) {
  const std::string stored = storedName(name);
  if (::fsetxattr(descriptor, stored.c_str(), value.data(), value.size(), 0) != 0) {
    fail("fsetxattr");
  }
}

std::optional<Bytes> ExtendedAttributes::get(int descriptor, std::string_view name) {
  const std::string stored = storedName(name);
  for (;;) {
    const ssize_t size = ::fgetxattr(descriptor, stored.c_str(), nullptr, 0);
    if (size < 0 && errno == ENODATA) return std::nullopt;
    if (size < 0) fail("fgetxattr");
    Bytes value(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(descriptor, stored.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;  // it grew meanwhile
    if (got < 0 && errno == ENODATA) return std::nullopt;
    if (got < 0) fail("fgetxattr");
    // The value may have shrunk since its size was asked: with 10 bytes announced and 6 read, the
    // last 4 are cut off here.
    value.resize(static_cast<std::size_t>(got));
    return value;
  }
}

std::vector<std::string> ExtendedAttributes::names(int descriptor) {
  std::string list;
  for (;;) {
    const ssize_t size = ::flistxattr(descriptor, nullptr, 0);
    if (size < 0) fail("flistxattr");
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(descriptor, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // one was added meanwhile
    if (got < 0) fail("flistxattr");
    list.resize(static_cast<std::size_t>(got));
    break;
  }
  std::vector<std::string> result;
  // Each name in the list ends with a NUL. For "user.a\0security.b\0" the first pass finds the end
  // at 6 and keeps "a"; the second starts at 7 and passes over "security.b".
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::min(list.find('\0', at), list.size());
    const std::string_view name = std::string_view(list).substr(at, end - at);
    if (name.substr(0, kPrefix.size()) == kPrefix) {
      result.emplace_back(name.substr(kPrefix.size()));
    }
    at = end + 1;
  }
  return result;
}

bool ExtendedAttributes::remove(int descriptor, std::string_view name) {
  if (::fremovexattr(descriptor, storedName(name).c_str()) == 0) return true;
  if (errno == ENODATA) return false;
  fail("fremovexattr");
}

}  // namespace kessa
