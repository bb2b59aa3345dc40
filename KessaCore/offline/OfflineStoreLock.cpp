/*
 * Takes an identity's lock during construction: the identity is checked, the two folders are
 * prepared from the outside in, and the lock file inside them is locked last.
 */
#include "KessaCore/offline/OfflineStoreLock.h"

#include <cerrno>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/offline/UnverifiableCopy.h"
#include "platform/Sha256.h"

namespace kessa {

OfflineStoreLock::OfflineStoreLock(const std::filesystem::path& store, std::string_view identity,
                                   const PrivateFiles& files)
    : lock_(acquire(store, identity, files)) {}

FileLock OfflineStoreLock::acquire(const std::filesystem::path& store, std::string_view identity,
                                   const PrivateFiles& files) {
  // The identity becomes a folder name below, so it must be checked before the join.
  if (!Sha256::isHexDigest(identity)) throw unverifiableCopy();
  CacheDirectory::privateFolder(store, files);
  const std::filesystem::path folder = store / identity;
  CacheDirectory::privateFolder(folder, files);
  return *files.lock(folder / "store.lock", PrivateFiles::Check::owned, true,
                     PrivateFiles::kRefusedLockErrors);
}

}  // namespace kessa
