#include "KessaCore/caches/ContentCacheMaintenance.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/DistinctFileBytes.h"
#include "KessaCore/client/records/KessaIdentity.h"
#include "platform/FileFacts.h"
#include "platform/FolderListing.h"
#include "platform/Sha256.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

using Configuration = ManagedCacheStore::Configuration;

[[noreturn]] void throwCode(int code) { throw std::system_error(code, std::generic_category()); }

// A drive folder's range files, counted under its lock.
void addDriveUsage(const fs::path& folder, ContentCacheUsage& usage) {
  const CacheDirectory drive(folder);
  drive.locked([&] {
    const std::vector<fs::path> files = drive.files();
    DistinctFileBytes bytes;
    for (const fs::path& file : files) bytes.add(FileFacts::of(file));
    usage.bytes += bytes.total();
    usage.ranges += static_cast<std::int64_t>(files.size());
    if (!files.empty()) ++usage.drives;
  });
}

}  // namespace

ContentCacheMaintenance ContentCacheMaintenance::mountsRoot(fs::path mountsRoot) {
  return ContentCacheMaintenance(std::move(mountsRoot), std::nullopt);
}

ContentCacheMaintenance ContentCacheMaintenance::managed(fs::path support,
                                                         const VolumeFacts& volumes) {
  fs::path root = support / "Mounts";
  return ContentCacheMaintenance(std::move(root), ManagedCacheStore(std::move(support), volumes));
}

const ManagedCacheStore& ContentCacheMaintenance::managedStore() const {
  if (!managed_) throwCode(ENOTSUP);
  return *managed_;
}

std::optional<ContentCacheSettings> ContentCacheMaintenance::settings() const {
  if (!managed_) return std::nullopt;
  return managed_->locked([&](const Configuration& configuration) {
    std::int64_t total = 0;
    try {
      total = managed_->capacity(configuration).total;
    } catch (const std::exception&) {
      // A volume that cannot be measured shows an automatic limit of 0.
    }
    return ContentCacheSettings{configuration.directory, configuration.limitBytes,
                                ManagedCacheStore::effectiveLimit(configuration, total)};
  });
}

void ContentCacheMaintenance::setLimit(std::optional<std::int64_t> bytes) const {
  const ManagedCacheStore& store = managedStore();
  if (bytes && (*bytes < 0 || *bytes > ManagedCacheStore::kMaximumLimit)) throwCode(EINVAL);
  store.locked([&](const Configuration& configuration) {
    Configuration changed = configuration;
    changed.limitBytes = bytes;
    // A new generation first: nothing fetched under the old limit is stored after the change.
    changed.generation = Uuid::random().text();
    store.maintainPools(changed, false);
    store.writeSettings(changed);
  });
}

void ContentCacheMaintenance::setLocation(const fs::path& parent) const {
  const ManagedCacheStore& store = managedStore();
  store.locked([&](const Configuration& configuration) {
    store.changeDirectory(parent / kChosenFolderName, configuration);
  });
}

ContentCacheUsage ContentCacheMaintenance::usage() const {
  if (!managed_) {
    ContentCacheUsage usage;
    for (const fs::path& folder : directories(root_)) addDriveUsage(folder, usage);
    return usage;
  }
  return managed_->locked([&](const Configuration& configuration) {
    ManagedCachePool ranges = managed_->pool(configuration);
    ContentCacheUsage usage = ranges.reconcile();
    ranges.saveClean();
    std::optional<ManagedPreviewPool> previews =
        managed_->previewPool(configuration, false, ManagedPreviewPool::kLimit);
    if (previews) {
      const ContentCacheUsage counted = previews->pool().reconcile();
      previews->pool().saveClean();
      usage.previewBytes = counted.bytes;
      usage.previews = counted.ranges;
    }
    return usage;
  });
}

void ContentCacheMaintenance::clear() const {
  if (!managed_) {
    clearDirectories(root_);
    return;
  }
  managed_->locked([&](const Configuration& configuration) {
    Configuration cleared = configuration;
    cleared.generation = Uuid::random().text();
    managed_->maintainPools(cleared, true);
    managed_->writeSettings(cleared);
  });
}

std::vector<fs::path> ContentCacheMaintenance::directories(const fs::path& root) {
  if (!FileFacts::ifPresent(root)) return {};
  CacheDirectory::requireDirectory(root);
  std::vector<fs::path> result;
  for (fs::path& entry : FolderListing::entries(root)) {
    const std::string name = entry.filename().string();
    if (!KessaIdentity::uuid(name) && !Sha256::isHexDigest(name)) continue;
    if (FileFacts::of(entry).kind == FileKind::directory) result.push_back(std::move(entry));
  }
  return result;
}

void ContentCacheMaintenance::clearDirectories(const fs::path& root) {
  for (const fs::path& folder : directories(root)) {
    const CacheDirectory drive(folder);
    drive.locked([&] {
      // The new generation comes first, so nobody stores into the folder with the old one.
      drive.advanceGeneration();
      for (const fs::path& file : drive.files()) {
        if (::unlink(file.c_str()) != 0) {
          throw std::system_error(errno, std::generic_category(), file.string());
        }
      }
    });
  }
}

}  // namespace kessa
