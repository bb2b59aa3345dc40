#include "KessaCore/caches/ManagedCacheStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "KessaCore/caches/CacheDirectory.h"
#include "platform/AtomicFile.h"
#include "platform/CreateFolders.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

[[noreturn]] void throwCode(int code, const std::filesystem::path& path) {
  throw std::system_error(code, std::generic_category(), path.string());
}

}  // namespace

void ManagedCacheStore::privateDirectory(const std::filesystem::path& folder) {
  createFolders(folder, 0700);
  CacheDirectory::requireDirectory(folder);
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0 || status.st_uid != ::getuid() ||
      (status.st_mode & 077) != 0) {
    throwCode(EACCES, folder);
  }
}

Bytes ManagedCacheStore::read(const std::filesystem::path& file, std::int64_t maximum) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) throwCode(EACCES, file);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
      maximum < 0 || status.st_size > maximum) {
    throwCode(EINVAL, file);
  }
  // Read at most one byte past the bound, so a file that grew after fstat is refused too.
  const auto limit = static_cast<std::size_t>(maximum);
  Bytes content(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      if (content.size() > limit) throwCode(EINVAL, file);
      content.resize(std::min(limit + 1, content.size() * 2));
    }
    ssize_t count = ::read(fd.get(), content.data() + used, content.size() - used);
    if (count < 0) {
      if (errno == EINTR) continue;
      throwCode(errno, file);
    }
    if (count == 0) break;
    used += static_cast<std::size_t>(count);
  }
  if (used > limit) throwCode(EINVAL, file);
  content.resize(used);
  return content;
}

void ManagedCacheStore::writeJson(const Json& value, const std::filesystem::path& file) {
  AtomicFile::replace(file, bytesOf(json::write(value)));
}

}  // namespace kessa
