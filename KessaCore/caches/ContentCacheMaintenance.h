// What the settings window uses to show and change the content cache: read the settings, set
// the limit, move the cache, count what it holds and empty it, in either disk layout: managed
// (one cache folder for a support folder, with settings, a limit and a location the user may
// change) or per drive (one cache folder per drive under a mounts root, with nothing to set).
// Also the two walks over a folder of drive folders (docs/range-cache-folders.md). Holds no
// state of its own: every call works on the disk under the managed store's lock or each drive
// folder's lock, which serialise it against every other thread and process. Safe for
// concurrent use.
// Lock order: the managed store's pool.lock, then a drive folder's content-cache.lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "KessaCore/caches/ContentCacheSettings.h"
#include "KessaCore/caches/ContentCacheUsage.h"
#include "KessaCore/caches/ManagedCacheStore.h"

namespace kessa {

class ContentCacheMaintenance {
 public:
  // The folder a chosen location gets inside the parent the user picked: never change.
  static constexpr std::string_view kChosenFolderName = "Varnex Kessa Cache";

  // The per-drive layout under `mountsRoot`, reached through `files`, which must outlive the
  // value. Touches no file.
  static ContentCacheMaintenance mountsRoot(std::filesystem::path mountsRoot,
                                            FileSystem& files = FileSystem::real());
  // The managed layout of `support` (its mounts root support/"Mounts"); `volumes` and `files`
  // must outlive the value. Touches no file.
  static ContentCacheMaintenance managed(std::filesystem::path support,
                                         const VolumeFacts& volumes = VolumeFacts::system(),
                                         FileSystem& files = FileSystem::real());

  // Managed: the cache folder, the user's limit and the limit in force (the automatic one from
  // the volume's size, or 0 when the volume cannot be measured). None per drive. Throws what the
  // store's lock and settings throw.
  std::optional<ContentCacheSettings> settings() const;

  // Sets the user's limit (none: automatic), gives the cache a new generation and trims both
  // pools to the new limits before the settings are written. Throws std::system_error ENOTSUP
  // per drive, EINVAL for a limit below 0 or above 1 TiB, and the failures of the store and the
  // pools, which leave the settings as they were.
  void setLimit(std::optional<std::int64_t> bytes) const;

  // Moves the cache to parent/"Varnex Kessa Cache" (ManagedCacheStore::changeDirectory).
  // Throws std::system_error ENOTSUP per drive, and what changeDirectory throws.
  void setLocation(const std::filesystem::path& parent) const;

  // What the cache holds. Managed: both pools recounted and their accounts written clean.
  // Per drive: every drive folder counted under its lock (bytes allocated, each inode once;
  // drives: folders with at least one range file; no previews). Throws the first failure.
  ContentCacheUsage usage() const;

  // Empties the cache. Managed: a new generation, both pools emptied, then the settings
  // written; a failure leaves the settings as they were. Per drive: clearDirectories(root).
  void clear() const;

  // The drive folders directly in `root`, in listing order: real folders (not links) named by
  // an identity text (KessaIdentity) or by 64 lowercase hexadecimal digits. Empty when nothing
  // exists at `root`. Throws KessaFailure 403 when `root` is not a real folder, and the file
  // system's std::system_error when it cannot be listed or an entry cannot be examined. Every
  // call goes through `files`, here and in clearDirectories.
  static std::vector<std::filesystem::path> directories(const std::filesystem::path& root,
                                                        FileSystem& files = FileSystem::real());

  // Empties every drive folder of directories(root), one at a time, each under its own lock:
  // first a new generation, then every range file and the folder's account removed. The first
  // failure stops everything and is thrown: folders before it are cleared, the failing one has a
  // new generation and part of its files, later ones are untouched. Takes each drive folder's lock;
  // a caller may hold the managed store's lock around it, never a drive folder's lock.
  static void clearDirectories(const std::filesystem::path& root,
                               FileSystem& files = FileSystem::real());

 private:
  ContentCacheMaintenance(std::filesystem::path root, std::optional<ManagedCacheStore> managed,
                          FileSystem& files)
      : root_(std::move(root)), managed_(std::move(managed)), files_(&files) {}

  // Throws ENOTSUP per drive; the managed store otherwise.
  const ManagedCacheStore& managedStore() const;

  // Constant after construction.
  std::filesystem::path root_;  // the mounts root
  std::optional<ManagedCacheStore> managed_;
  FileSystem* files_;
};

}  // namespace kessa
