// The managed content cache of one support folder: one cache folder shared by every drive and
// every process of the user, with a size limit and a location the user may change
// (docs/managed-cache-folder.md). Owns the control folder "CacheControl" (the lock file
// "pool.lock" and the settings "settings.json"), the lock protocol (every managed-cache operation
// of any process runs inside locked()), and the cache folder itself: making it, marking it,
// recognising it, measuring its volume, moving it, and emptying or trimming its two pools.
// A plain value holding the support folder and its seams; everything else is on disk and looked
// at again inside every locked() call, so each process sees the last change of every other. The
// settings and the marker are parsed again only when their stamp (device, inode, size, owner,
// mode, modification and change times) changed: both are only ever replaced by rename. Safe
// for concurrent use; the process-wide memo of parsed files takes its own short lock.
//
// Lock order: pool.lock before a drive folder's content-cache.lock, never the reverse; neither
// is held across a call to the service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "KessaCore/caches/ManagedCachePool.h"
#include "KessaCore/caches/ManagedPreviewPool.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/Json.h"
#include "platform/PrivateFiles.h"
#include "platform/VolumeFacts.h"

namespace kessa {

class ManagedCacheStore {
 public:
  // Names and texts on disk: never change.
  static constexpr std::string_view kControlFolderName = "CacheControl";
  static constexpr std::string_view kLockFileName = "pool.lock";
  static constexpr std::string_view kSettingsFileName = "settings.json";
  static constexpr std::string_view kDefaultFolderName = "ReadCache";
  static constexpr std::string_view kMarkerFileName = ".varnex-cache";
  static constexpr std::string_view kMarker = "varnex-kessa-read-cache-v1";
  // The largest limit a user may set: 1 TiB.
  static constexpr std::int64_t kMaximumLimit = 1'099'511'627'776;
  // The automatic limit is a twentieth of the volume, this at the most: 20 GiB.
  static constexpr std::int64_t kMaximumAutomaticLimit = 21'474'836'480;
  // Longest settings file that is read at all.
  static constexpr std::int64_t kSettingsBound = 4096;

  // The content of "settings.json".
  struct Configuration {
    std::filesystem::path directory;    // the cache folder, absolute, no final "/"
    std::optional<std::string> volume;  // identity of its volume when chosen; none if none
    std::optional<std::int64_t>
        limitBytes;          // the user's limit, 0 ... kMaximumLimit; none: automatic
    std::string generation;  // a UUID text; new at every move, clear and limit

    // Throws DecodingError for a missing or malformed key, std::system_error EINVAL when
    // `directory` is no file URL, `generation` no UUID or `limitBytes` outside its range.
    static Configuration fromJson(const Json& object);
    // `directory` as a folder URL; `volume` and `limitBytes` left out when none.
    Json toJson() const;
    friend bool operator==(const Configuration&, const Configuration&) = default;
  };

  // The size and free bytes of the cache folder's volume.
  struct Capacity {
    std::int64_t total = 0;
    std::int64_t free = 0;
  };

  // The store of `support`. `volumes`, `clock` (recency marks of previews) and `files` (every
  // file of the store, its pools and their drive folders) must outlive the store and its copies.
  // Touches no file.
  explicit ManagedCacheStore(std::filesystem::path support,
                             const VolumeFacts& volumes = VolumeFacts::system(),
                             const Clock& clock = Clock::system(),
                             FileSystem& files = FileSystem::real())
      : support_(std::move(support)), volumes_(&volumes), clock_(&clock), files_(files) {}

  const std::filesystem::path& support() const { return support_; }
  FileSystem& fileSystem() const { return files_.files(); }
  // The settings file, CacheControl/settings.json; only ever replaced by rename (made on first
  // use). Touches no file.
  std::filesystem::path settingsFile() const { return controlFolder() / kSettingsFileName; }

  // Runs `body` with the configuration in force while holding the exclusive lock on pool.lock,
  // waiting without a time limit, and returns what `body` returns or passes on what it throws;
  // the lock is released either way. The first call under a support folder sets the cache up:
  // "ReadCache" with its marker, the per-drive range caches under "Mounts" cleared, and
  // settings with an automatic limit and a fresh generation. Every call opens the lock file
  // anew, so threads of one process exclude each other as processes do. Not re-entrant: `body`
  // must not call locked() again. Throws, without running `body`: the failures of
  // CacheDirectory::privateFolder() for "CacheControl"; std::system_error EACCES when pool.lock
  // cannot be opened, is not a regular file of the user or cannot be locked; for the settings,
  // EINVAL (too large, not a regular file of the user, or failing Configuration's checks) or
  // DecodingError; on first use, the failures of making "ReadCache", reading its volume identity,
  // clearing "Mounts" and writing the settings. Nothing is repaired.
  template <class Body>
  decltype(auto) locked(Body&& body) const {
    FileLock held = lock();
    const Configuration configuration = configurationInForce();
    return std::forward<Body>(body)(configuration);
  }

  // Everything below is meant to run inside a locked() body, with the configuration it was given.

  // The total and free bytes of the volume of `configuration.directory`. Throws what
  // CacheDirectory::requireDirectory throws for the folder; KessaFailure 409 "The cache disk is
  // not connected. Reconnect it or choose another cache location." when the volume identity is
  // not the configured one; the file system's std::system_error; EIO when it tells no total or
  // no free size.
  Capacity capacity(const Configuration& configuration) const;

  // The range pool: root the cache folder, the effective limit, the volume's free bytes. Throws
  // what capacity() and validateMarker() throw.
  ManagedCachePool pool(const Configuration& configuration) const;

  // The preview pool of the cache folder, or none: when its folder "Previews" is missing and
  // `create` is false or the user's limit is 0. Its limit is 0 when the user's limit is 0, else
  // `limit`. Throws what capacity(), validateMarker() and CacheDirectory::privateFolder() throw.
  std::optional<ManagedPreviewPool> previewPool(const Configuration& configuration, bool create,
                                                std::int64_t limit) const;

  // Moves the cache to the folder `folder` and returns the configuration now in force, already
  // written to the settings; nothing changes when `folder` is the current folder (links
  // resolved). The pools of the new folder start empty and those of the old one are emptied when
  // its volume is reachable; the old folder and its marker stay. Throws: the failures of
  // requireDirectory() for the parent (a missing parent included); KessaFailure 400 "Choose a
  // folder outside Varnex Kessa's application data." for a folder inside the support folder;
  // KessaFailure 400 "Choose a local disk for the cache." for one on a varnexfs, smbfs or nfs
  // volume; KessaFailure 409 of validateMarker() for a non-empty folder without the marker; and
  // the failures of clearing the pools and writing the settings. A failure leaves the settings
  // as they were.
  Configuration changeDirectory(const std::filesystem::path& folder,
                                const Configuration& configuration) const;

  // Writes `configuration` as the settings in force. Throws the write's error.
  void writeSettings(const Configuration& configuration) const;

  // Empties (`clear`) or trims to their limits both pools of the cache folder (the preview pool
  // with a limit of 512 MiB, when it exists), then recounts each and writes its account clean.
  // The first failure stops and is thrown.
  void maintainPools(const Configuration& configuration, bool clear) const;

  // The limit in force: the user's limit, else a twentieth of the volume's `total` bytes
  // (rounded down), kMaximumAutomaticLimit at the most.
  static std::int64_t effectiveLimit(const Configuration& configuration, std::int64_t total);

  // Succeeds when `folder`/".varnex-cache" holds exactly kMarker; otherwise (unreadable,
  // missing, other bytes) throws KessaFailure 409 "Choose an empty folder for the Varnex Kessa
  // cache."; read through `files`.
  static void validateMarker(const std::filesystem::path& folder,
                             const PrivateFiles& files = PrivateFiles());

 private:
  std::filesystem::path controlFolder() const { return support_ / kControlFolderName; }
  // Everything locked() does before reading the settings; the lock releases on the result's end.
  FileLock lock() const;
  // The settings, made on first use. REQUIRES: pool.lock held.
  Configuration configurationInForce() const;
  // Makes `folder` ready to be the cache folder: an empty or new folder becomes private and gets
  // the marker; a non-empty one is accepted unchanged only when it carries the marker.
  void prepare(const std::filesystem::path& folder) const;

  // Constant after construction.
  std::filesystem::path support_;
  const VolumeFacts* volumes_;
  const Clock* clock_;
  PrivateFiles files_;
};

}  // namespace kessa
