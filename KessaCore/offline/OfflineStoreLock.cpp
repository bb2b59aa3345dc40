#include "KessaCore/offline/OfflineStoreLock.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "KessaCore/caches/ManagedCacheStore.h"
#include "KessaCore/offline/UnverifiableCopy.h"
#include "platform/Sha256.h"

namespace kessa {

OfflineStoreLock::OfflineStoreLock(const std::filesystem::path& store, std::string_view identity)
    : lock_(acquire(store, identity)) {}

FileLock OfflineStoreLock::acquire(const std::filesystem::path& store, std::string_view identity) {
  if (!Sha256::isHexDigest(identity)) throw unverifiableCopy();
  ManagedCacheStore::privateDirectory(store);
  const std::filesystem::path folder = store / identity;
  ManagedCacheStore::privateDirectory(folder);

  const std::filesystem::path file = folder / "store.lock";
  const auto refuse = [&] {
    return std::system_error(EACCES, std::generic_category(), file.string());
  };
  UniqueFd fd;
  try {
    fd = FileLock::open(file);
  } catch (const std::system_error&) {
    throw refuse();
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
    throw refuse();
  }
  try {
    return FileLock::lock(std::move(fd));
  } catch (const std::system_error&) {
    throw refuse();
  }
}

}  // namespace kessa
