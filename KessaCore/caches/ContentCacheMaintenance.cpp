/*
 * Reads, changes, counts and empties the content cache in one of two layouts, told apart by
 * whether managed_ holds a store. With a store, the work runs as a callback inside its locked()
 * and gets the current configuration; setLimit() and clear() alter a copy, apply it to the pools
 * and write it last. Without one, usage() and clear() walk the drive folders under root_, locking
 * one at a time, while setLimit() and setLocation() throw ENOTSUP.
 */
#include "KessaCore/caches/ContentCacheMaintenance.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/DistinctFileBytes.h"
#include "KessaCore/caches/PerDriveRangeLayout.h"
#include "KessaCore/records/KessaIdentity.h"
#include "platform/FileFacts.h"
#include "platform/Sha256.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

using Configuration = ManagedCacheStore::Configuration;

[[noreturn]] void throwCode(int code) { throw std::system_error(code, std::generic_category()); }

// The facts of `path` itself; ENOENT when nothing is there.
FileFacts factsOf(const fs::path& path, FileSystem& files) {
  std::optional<FileFacts> facts = files.stat(path, false);
  if (!facts) throw std::system_error(ENOENT, std::generic_category(), path.string());
  return *facts;
}

// A drive folder's range files, counted under its lock.
void addDriveUsage(const fs::path& folder, ContentCacheUsage& usage, FileSystem& system) {
  const CacheDirectory drive(folder, system);
  drive.locked([&] {
    const std::vector<fs::path> files = drive.files();
    // Bytes go by inode, ranges by name: one file linked into two version folders of this drive
    // adds its bytes once but 2 to the ranges.
    DistinctFileBytes bytes;
    for (const fs::path& file : files) bytes.add(factsOf(file, system));
    // The totals change only after every file was examined, so a failure above adds nothing for
    // this folder.
    usage.bytes += bytes.total();
    usage.ranges += static_cast<std::int64_t>(files.size());
    if (!files.empty()) ++usage.drives;
  });
}

}  // namespace

ContentCacheMaintenance ContentCacheMaintenance::mountsRoot(fs::path mountsRoot,
                                                            FileSystem& files) {
  return ContentCacheMaintenance(std::move(mountsRoot), std::nullopt, files);
}

ContentCacheMaintenance ContentCacheMaintenance::managed(fs::path support,
                                                         const VolumeFacts& volumes,
                                                         FileSystem& files) {
  // Built before `support` is moved into the store below, which leaves the path unspecified.
  fs::path root = support / "Mounts";
  return ContentCacheMaintenance(
      std::move(root), ManagedCacheStore(std::move(support), volumes, Clock::system(), files),
      files);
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
  // No value skips the check; 0 and kMaximumLimit itself pass. A refused value throws before the
  // lock is taken.
  if (bytes && (*bytes < 0 || *bytes > ManagedCacheStore::kMaximumLimit)) throwCode(EINVAL);
  store.locked([&](const Configuration& configuration) {
    Configuration changed = configuration;
    changed.limitBytes = bytes;
    // A new generation first: nothing fetched under the old limit is stored after the change.
    changed.generation = Uuid::random().text();
    // False trims the pools to the limits in `changed`; true, as in clear(), empties them. An
    // exception here skips writeSettings(), so the old settings stay on disk.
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
    // The folders are not locked together, so the sum may mix moments: a range stored in a folder
    // already counted is missed.
    for (const fs::path& folder : directories(root_, *files_)) {
      addDriveUsage(folder, usage, *files_);
    }
    return usage;
  }
  return managed_->locked([&](const Configuration& configuration) {
    ManagedCachePool ranges = managed_->pool(configuration);
    ContentCacheUsage usage = ranges.reconcile();
    ranges.saveClean();
    std::optional<ManagedPreviewPool> previews =
        managed_->previewPool(configuration, false, ManagedPreviewPool::kLimit);
    // Without a preview pool both preview fields keep their 0.
    if (previews) {
      const ContentCacheUsage counted = previews->pool().reconcile();
      previews->pool().saveClean();
      // The preview pool reports in the same fields as the range pool, so its numbers are copied
      // across, not added to the range totals.
      usage.previewBytes = counted.bytes;
      usage.previews = counted.ranges;
    }
    return usage;
  });
}

void ContentCacheMaintenance::clear() const {
  if (!managed_) {
    clearDirectories(root_, *files_);
    return;
  }
  managed_->locked([&](const Configuration& configuration) {
    // The copy carries the folder and the limit over; only the generation changes.
    Configuration cleared = configuration;
    cleared.generation = Uuid::random().text();
    managed_->maintainPools(cleared, true);
    managed_->writeSettings(cleared);
  });
}

std::vector<fs::path> ContentCacheMaintenance::directories(const fs::path& root,
                                                           FileSystem& files) {
  if (!files.stat(root, false)) return {};
  CacheDirectory::requireDirectory(root, files);
  std::vector<fs::path> result;
  for (fs::path& entry : files.list(root)) {
    const std::string name = entry.filename().string();
    // Accepts the two forms that driveFolderName() gives. The name is tested before the entry is
    // examined, so an unrelated item that cannot be examined does not fail the listing.
    if (!KessaIdentity::uuid(name) && !Sha256::isHexDigest(name)) continue;
    if (factsOf(entry, files).kind == FileKind::directory) result.push_back(std::move(entry));
  }
  return result;
}

void ContentCacheMaintenance::clearDirectories(const fs::path& root, FileSystem& files) {
  for (const fs::path& folder : directories(root, files)) {
    const CacheDirectory drive(folder, files);
    drive.locked([&] {
      // The new generation comes first, so nobody stores into the folder with the old one.
      drive.advanceGeneration();
      // files() returns its whole list before the first removal, so the walk never runs over a
      // folder that is changing. Only files go; the realm and version folders stay.
      for (const fs::path& file : drive.files()) files.unlink(file, false);
      // The folder's account goes with its files; the next store counts the empty folder.
      try {
        files.unlink(folder / PerDriveRangeLayout::kAccountFileName, false);
      } catch (const std::system_error& error) {
        // A folder that has no account is already as wanted; another error ends the whole
        // clearing.
        if (error.code().value() != ENOENT) throw;
      }
    });
  }
}

}  // namespace kessa
