/*
 * Keeps one file per key whose name states its length and digest, so a read can check the content
 * against the name alone. Both read() and insert() reach the file through keyFolder(), which hangs
 * every key below the pool's single drive folder. insert() calls read() to recognise unchanged
 * bytes, then makes its changes between the pool's begin() and finish(), which keep the account in
 * step with the files.
 */
#include "KessaCore/caches/ManagedPreviewPool.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/caches/RangeFileName.h"
#include "platform/FileFacts.h"
#include "platform/PrivateFiles.h"
#include "platform/Sha256.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

// The bytes of a preview file when its name and content agree: offset piece exactly "0", a
// length of at most kMaximumBytes that the content has, and the content's digest.
std::optional<Bytes> verifiedPreview(const fs::path& file, const PrivateFiles& files) {
  const std::string name = file.filename().string();
  const std::optional<RangeFileName> parsed = RangeFileName::parse(name);
  // The offset piece is the first non-empty piece of the name: "0" itself, not "00".
  if (!parsed || name.substr(name.find_first_not_of('_'), 2) != "0_") return std::nullopt;
  // Judged from the name, so an entry that claims too much is refused before its content is read.
  if (parsed->length > ManagedPreviewPool::kMaximumBytes) return std::nullopt;
  Bytes bytes;
  try {
    bytes = files.read(file, ManagedPreviewPool::kMaximumBytes);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // The cheap test comes first: a file cut short is passed over without being hashed.
  if (static_cast<std::int64_t>(bytes.size()) != parsed->length) return std::nullopt;
  if (Sha256::hex(bytes) != parsed->digest) return std::nullopt;
  return bytes;
}

}  // namespace

// directory() names a folder inside the drive folder, hence the step up to its parent.
fs::path ManagedPreviewPool::driveFolder() const {
  return ContentCacheLocation::mountsRoot(pool_.root() / ManagedCachePool::kDrivesFolderName)
      .directory(kDriveText)
      .parent_path();
}

fs::path ManagedPreviewPool::keyFolder(std::string_view key) const {
  return CacheDirectory(driveFolder(), pool_.fileSystem()).contentFolder() /
         Sha256::hex(kDriveText) / Sha256::hex(key);
}

std::optional<Bytes> ManagedPreviewPool::read(std::string_view key) {
  if (pool_.limit() < 1) return std::nullopt;
  FileSystem& system = pool_.fileSystem();
  const fs::path folder = keyFolder(key);
  // The ordinary miss ends here: the folder checks below throw, and concern only a key that has a
  // folder.
  if (!system.stat(folder, false)) return std::nullopt;
  CacheDirectory::requireDirectory(pool_.root() / ManagedCachePool::kDrivesFolderName, system);
  CacheDirectory::requireDirectory(driveFolder(), system);
  CacheDirectory(driveFolder(), system).versionFolder(folder, false);
  for (const fs::path& entry : system.list(folder)) {
    std::optional<Bytes> bytes = verifiedPreview(entry, PrivateFiles(pool_.fileSystem()));
    if (!bytes) continue;
    try {
      const double now = clock_->wallSeconds();
      const std::optional<FileFacts> facts = system.stat(entry, false);
      // With the interval of 30, a file dated 100 and read at 129 keeps its date; read at 130 it
      // is dated 130. Frequent hits thus cost no write each.
      if (facts && now - facts->modified >= kUseMarkInterval) {
        system.setModified(entry, now);
      }
    } catch (const std::system_error&) {
      // The mark only orders pruning.
    }
    return bytes;
  }
  return std::nullopt;
}

void ManagedPreviewPool::insert(ByteView data, std::string_view key) {
  const auto size = static_cast<std::int64_t>(data.size());
  // An exact fit is admitted: with 100 bytes free and a reserve of 90, size 10 passes and size 11
  // is refused.
  if (pool_.limit() < size || pool_.free() - pool_.reserve() < size) {
    pool_.prune();
    pool_.saveClean();
    return;
  }
  const PrivateFiles files(pool_.fileSystem());
  CacheDirectory::privateFolder(pool_.root() / ManagedCachePool::kDrivesFolderName, files);
  CacheDirectory::privateFolder(driveFolder(), files);
  const fs::path folder = keyFolder(key);
  CacheDirectory(driveFolder(), pool_.fileSystem()).versionFolder(folder, true);
  const std::string name = RangeFileName{0, size, Sha256::hex(data)}.text();
  const std::optional<Bytes> current = read(key);
  // The four-iterator form also compares lengths. Returning before begin() leaves the account
  // untouched.
  if (current && std::equal(current->begin(), current->end(), data.begin(), data.end())) return;

  pool_.begin();
  const fs::path file = folder / name;
  // Asked before the write, since afterwards the file is there in either case.
  const bool existed = files.files().stat(file, false).has_value();
  // Named by its digest and checked against it at every read: atomic, never flushed.
  files.replace(file, data, PrivateFiles::Durability::atomic);
  if (existed) {
    // added() would count a file that the account may already include, so the pool is counted
    // again.
    pool_.reconcile();
  } else {
    pool_.added(file);
  }
  // One preview per key: every other range file of the folder goes.
  bool removed = false;
  // The old files go only after the new one is in place, so a failed write does not cost the key
  // its earlier preview.
  for (const fs::path& entry : files.files().list(folder)) {
    if (entry.filename() == name || !RangeFileName::hasExtension(entry.filename().string())) {
      continue;
    }
    files.files().unlink(entry, false);
    removed = true;
  }
  // One recount after the loop covers all the removals.
  if (removed) pool_.reconcile();
  pool_.finish();
}

}  // namespace kessa
