#include "KessaCore/caches/ManagedCacheStore.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/ContentCacheMaintenance.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/FileStamp.h"
#include "platform/FileUrl.h"
#include "platform/ParsedFileMemo.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

// Longest marker file that is read at all.
constexpr std::int64_t kMarkerBound = 64;
// Folder names of the file systems a cache must not live on: drives mounted by this system,
// and network shares.
constexpr std::string_view kRefusedFileSystems[] = {"varnexfs", "smbfs", "nfs"};

[[noreturn]] void throwCode(int code, const fs::path& path) {
  throw std::system_error(code, std::generic_category(), path.string());
}

// The path with every link resolved and ".." and "." taken out; what does not exist yet is
// kept as written.
std::string resolved(const fs::path& path) {
  std::string text = fs::weakly_canonical(fs::absolute(path)).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool sameVolume(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.value_or("") == b.value_or("");
}

std::string newGeneration() { return Uuid::random().text(); }

// The settings and markers of this process's last looks: both are only ever replaced by rename,
// so an unchanged stamp means unchanged content and checks still passed.
ParsedFileMemo<ManagedCacheStore::Configuration>& knownSettings() {
  static ParsedFileMemo<ManagedCacheStore::Configuration> memo;
  return memo;
}
ParsedFileMemo<bool>& knownMarkers() {
  static ParsedFileMemo<bool> memo;
  return memo;
}

}  // namespace

ManagedCacheStore::Configuration ManagedCacheStore::Configuration::fromJson(const Json& object) {
  const std::string directory = json::required<std::string>(object, "directory");
  std::optional<std::string> volume = json::optional<std::string>(object, "volume");
  const std::optional<std::int64_t> limit = json::optional<std::int64_t>(object, "limitBytes");
  std::string generation = json::required<std::string>(object, "generation");
  const std::optional<fs::path> folder = FileUrl::parse(directory);
  if (!folder || !Uuid::parse(generation) || (limit && (*limit < 0 || *limit > kMaximumLimit))) {
    throwCode(EINVAL, kSettingsFileName);
  }
  // An empty identity text says what a missing one says.
  if (volume && volume->empty()) volume.reset();
  return {*folder, std::move(volume), limit, std::move(generation)};
}

Json ManagedCacheStore::Configuration::toJson() const {
  Json object{{"directory", FileUrl::ofFolder(directory)}, {"generation", generation}};
  json::putOptional(object, "volume", volume);
  json::putOptional(object, "limitBytes", limitBytes);
  return object;
}

FileLock ManagedCacheStore::lock() const {
  CacheDirectory::privateFolder(controlFolder(), files_);
  return *files_.lock(controlFolder() / kLockFileName, PrivateFiles::Check::owned, true,
                      PrivateFiles::kRefusedLockErrors);
}

ManagedCacheStore::Configuration ManagedCacheStore::configurationInForce() const {
  const fs::path settings = controlFolder() / kSettingsFileName;
  if (const std::optional<FileStamp> stamp = FileStamp::ifPresent(settings, files_.files())) {
    if (std::optional<Configuration> known = knownSettings().find(settings, *stamp)) {
      return std::move(*known);
    }
    Configuration parsed =
        json::decode<Configuration>(json::parse(files_.read(settings, kSettingsBound)));
    knownSettings().keep(settings, *stamp, parsed);
    return parsed;
  }
  // First use under this support folder.
  const fs::path cache = support_ / kDefaultFolderName;
  prepare(cache);
  Configuration configuration{cache, volumes_->identity(cache), std::nullopt, newGeneration()};
  // The per-drive layout's range files are dropped once, when the managed layout takes over.
  ContentCacheMaintenance::clearDirectories(support_ / "Mounts", files_.files());
  writeSettings(configuration);
  return configuration;
}

void ManagedCacheStore::prepare(const fs::path& folder) const {
  if (files_.files().stat(folder, false)) {
    CacheDirectory::requireDirectory(folder, files_.files());
    if (!files_.files().list(folder).empty()) {
      // A folder that already holds this system's cache is taken as it is; any other is refused.
      validateMarker(folder, files_);
      return;
    }
  } else {
    CacheDirectory::privateFolder(folder, files_);
  }
  files_.files().chmod(-1, folder, 0700);
  CacheDirectory::privateFolder(folder, files_);
  files_.replace(folder / kMarkerFileName, bytesOf(kMarker), PrivateFiles::Durability::durable);
}

void ManagedCacheStore::validateMarker(const fs::path& folder, const PrivateFiles& files) {
  const fs::path marker = folder / kMarkerFileName;
  const std::optional<FileStamp> stamp = [&]() -> std::optional<FileStamp> {
    try {
      return FileStamp::ifPresent(marker, files.files());
    } catch (const std::system_error&) {
      return std::nullopt;  // read below, and refused there
    }
  }();
  if (stamp && knownMarkers().find(marker, *stamp)) return;
  Bytes content;
  try {
    content = files.read(marker, kMarkerBound);
  } catch (const std::system_error&) {
    content.clear();  // an unreadable marker is no marker
  }
  if (textOf(content) != kMarker) {
    throw KessaFailure(KessaFailure::kConflict,
                       "Choose an empty folder for the Varnex Kessa cache.");
  }
  if (stamp) knownMarkers().keep(marker, *stamp, true);
}

ManagedCacheStore::Capacity ManagedCacheStore::capacity(const Configuration& configuration) const {
  const FileFacts folder =
      CacheDirectory::requireDirectory(configuration.directory, files_.files());
  // The mount the check just saw names the volume: no second look at the folder for it.
  if (!sameVolume(volumes_->identityOfMount(configuration.directory, folder.mount),
                  configuration.volume)) {
    throw KessaFailure(KessaFailure::kConflict,
                       "The cache disk is not connected. Reconnect it or choose another cache "
                       "location.");
  }
  const VolumeFacts::Capacity sizes = volumes_->capacity(configuration.directory);
  if (!sizes.total || !sizes.free) throwCode(EIO, configuration.directory);
  return {*sizes.total, *sizes.free};
}

std::int64_t ManagedCacheStore::effectiveLimit(const Configuration& configuration,
                                               std::int64_t total) {
  if (configuration.limitBytes) return *configuration.limitBytes;
  return std::min(total / 20, kMaximumAutomaticLimit);
}

ManagedCachePool ManagedCacheStore::pool(const Configuration& configuration) const {
  const Capacity sizes = capacity(configuration);
  validateMarker(configuration.directory, files_);
  return ManagedCachePool(configuration.directory, effectiveLimit(configuration, sizes.total),
                          sizes.free, files_.files());
}

std::optional<ManagedPreviewPool> ManagedCacheStore::previewPool(const Configuration& configuration,
                                                                 bool create,
                                                                 std::int64_t limit) const {
  const Capacity sizes = capacity(configuration);
  validateMarker(configuration.directory, files_);
  const fs::path root = configuration.directory / ManagedPreviewPool::kFolderName;
  const bool keepsNothing = configuration.limitBytes == 0;
  if (!files_.files().stat(root, false) && (!create || keepsNothing)) return std::nullopt;
  CacheDirectory::privateFolder(root, files_);
  return ManagedPreviewPool(
      ManagedCachePool(root, keepsNothing ? 0 : limit, sizes.free, files_.files()), *clock_);
}

ManagedCacheStore::Configuration ManagedCacheStore::changeDirectory(
    const fs::path& folder, const Configuration& configuration) const {
  CacheDirectory::requireDirectory(folder.parent_path(), files_.files());
  const std::string proposed = resolved(folder);
  const std::string support = resolved(support_);
  if (proposed == support || proposed.starts_with(support + "/")) {
    throw KessaFailure(KessaFailure::kInvalidInput,
                       "Choose a folder outside Varnex Kessa's application data.");
  }
  const std::optional<std::string> type = volumes_->typeName(folder.parent_path());
  if (type && std::ranges::find(kRefusedFileSystems, *type) != std::end(kRefusedFileSystems)) {
    throw KessaFailure(KessaFailure::kInvalidInput, "Choose a local disk for the cache.");
  }
  if (proposed == resolved(configuration.directory)) return configuration;

  prepare(folder);
  Configuration moved = configuration;
  moved.directory = fs::absolute(folder).lexically_normal();
  moved.volume = volumes_->identity(folder);
  moved.generation = newGeneration();
  // The new folder starts empty, also when it is a former cache folder taken by its marker.
  maintainPools(moved, true);
  bool oldReachable = true;
  try {
    capacity(configuration);
  } catch (const std::exception&) {
    oldReachable = false;  // its disk is gone or replaced: nothing there to clear
  }
  if (oldReachable) maintainPools(configuration, true);
  writeSettings(moved);
  return moved;
}

void ManagedCacheStore::writeSettings(const Configuration& configuration) const {
  // Flushed: losing it after a crash would undo a clear, a move or a limit.
  files_.writeJson(configuration, controlFolder() / kSettingsFileName,
                   PrivateFiles::Durability::durable);
}

void ManagedCacheStore::maintainPools(const Configuration& configuration, bool clear) const {
  ManagedCachePool ranges = pool(configuration);
  std::optional<ManagedPreviewPool> previews =
      previewPool(configuration, false, ManagedPreviewPool::kLimit);
  std::vector<ManagedCachePool*> pools{&ranges};
  if (previews) pools.push_back(&previews->pool());
  for (ManagedCachePool* each : pools) {
    if (clear) {
      each->removeAllFiles();
    } else {
      each->prune();
    }
  }
  for (ManagedCachePool* each : pools) {
    each->reconcile();
    each->saveClean();
  }
}

}  // namespace kessa
