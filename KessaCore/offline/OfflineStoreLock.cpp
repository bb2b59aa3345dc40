#include "KessaCore/offline/OfflineStoreLock.h"

#include <cerrno>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/offline/UnverifiableCopy.h"
#include "platform/PrivateFiles.h"
#include "platform/Sha256.h"

namespace kessa {

OfflineStoreLock::OfflineStoreLock(const std::filesystem::path& store, std::string_view identity)
    : lock_(acquire(store, identity)) {}

FileLock OfflineStoreLock::acquire(const std::filesystem::path& store, std::string_view identity) {
  if (!Sha256::isHexDigest(identity)) throw unverifiableCopy();
  CacheDirectory::privateFolder(store);
  const std::filesystem::path folder = store / identity;
  CacheDirectory::privateFolder(folder);
  return *PrivateFiles().lock(folder / "store.lock", PrivateFiles::Check::owned, true,
                              PrivateFiles::kRefusedLockErrors);
}

}  // namespace kessa
