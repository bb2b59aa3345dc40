// The store lock of one account's drive: an exclusive advisory lock on the identity folder's
// "store.lock", held for as long as the object lives. It serialises every process (the app and
// each journal host) and, since every lock opens its own descriptor, every thread of one process.
// It is not re-entrant: a holder never asks for the same identity again. Lock order: the store
// lock first; inside it at most the metadata cache's lock or a non-blocking try of a journal's
// "writer.lock". One owner; not copyable.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/FileLock.h"
#include "platform/PrivateFiles.h"

namespace kessa {

class OfflineStoreLock {
 public:
  // Waits, without a time-out, for the lock of `identity` inside `store` (the "OfflineFiles"
  // folder). Creates `store`, the identity folder (both 0700) and "store.lock" (0600) when
  // missing, and writes nothing else. Every file call goes through `files`.
  // Throws:
  // - the unverifiable-copy KessaFailure 422 when `identity` is not 64 lowercase hexadecimal
  //   digits, before anything on disk is touched;
  // - CacheDirectory::privateFolder's failures for either folder, unchanged;
  // - std::system_error EACCES when "store.lock" cannot be opened (a symbolic link or a folder in
  //   its place, say), is not a regular file of the real user, or cannot be locked.
  OfflineStoreLock(const std::filesystem::path& store, std::string_view identity,
                   const PrivateFiles& files = PrivateFiles());

 private:
  static FileLock acquire(const std::filesystem::path& store, std::string_view identity,
                          const PrivateFiles& files);

  FileLock lock_;
};

}  // namespace kessa
