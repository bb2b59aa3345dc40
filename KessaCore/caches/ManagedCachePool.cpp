#include "KessaCore/caches/ManagedCachePool.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/ContentCacheMaintenance.h"
#include "KessaCore/caches/DistinctFileBytes.h"
#include "platform/FileFacts.h"
#include "platform/PrivateFiles.h"
#include "platform/Saturating.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

std::optional<ManagedCachePool::Accounting> readAccounting(const fs::path& file,
                                                           FileSystem& files) {
  try {
    return json::decode<ManagedCachePool::Accounting>(
        json::parse(PrivateFiles(files).read(file, ManagedCachePool::kAccountBound)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The folder four levels above a range file at the usual depth: its drive folder
// (drive/ContentCache/realm/version/file).
std::string driveFolderNameOf(const fs::path& file) {
  return file.parent_path().parent_path().parent_path().parent_path().filename().string();
}

}  // namespace

ManagedCachePool::Accounting ManagedCachePool::Accounting::fromJson(const Json& object) {
  return {json::required<std::int64_t>(object, "bytes"),
          json::required<std::int64_t>(object, "ranges"), json::required<bool>(object, "dirty")};
}

Json ManagedCachePool::Accounting::toJson() const {
  return Json{{"bytes", bytes}, {"ranges", ranges}, {"dirty", dirty}};
}

ManagedCachePool::ManagedCachePool(fs::path root, std::int64_t limit, std::int64_t free,
                                   FileSystem& files)
    : root_(std::move(root)), limit_(limit), free_(free), files_(&files) {}

ManagedCachePool::Accounting& ManagedCachePool::account() const {
  if (!accounting_) {
    accounting_ =
        readAccounting(root_ / kAccountFileName, *files_).value_or(Accounting{0, 0, true});
    const auto trusted = [](std::int64_t number) {
      return number >= 0 && number <= kAccountMaximum;
    };
    if (!trusted(accounting_->bytes) || !trusted(accounting_->ranges)) accounting_->dirty = true;
  }
  return *accounting_;
}

void ManagedCachePool::save() const {
  // In place, under the store's lock: a torn account opens dirty and is recounted.
  PrivateFiles(*files_).overwrite(root_ / kAccountFileName,
                                  bytesOf(json::write(account().toJson())));
}

void ManagedCachePool::begin() {
  if (mutationStarted_) return;
  mutationStarted_ = true;
  if (account().dirty) reconcile();
  // Dirty on disk until finish(): a change cut short is noticed by the next begin() anywhere.
  account().dirty = true;
  save();
}

void ManagedCachePool::added(const fs::path& file) {
  std::optional<FileFacts> facts;
  try {
    facts = files_->stat(file, false);
  } catch (const std::system_error&) {
    facts.reset();
  }
  if (!facts || facts->kind != FileKind::regular) {
    throw std::system_error(EIO, std::generic_category(), file.string());
  }
  Accounting& counted = account();
  counted.ranges = saturatingAdd(counted.ranges, 1);
  // A second name of a counted file adds no bytes.
  if (facts->linkCount == 1) counted.bytes = saturatingAdd(counted.bytes, facts->allocatedBytes);
}

void ManagedCachePool::finish() {
  if (!mutationStarted_) return;
  if (account().bytes > limit_ || account().ranges > kFileLimit || free_ < kReserve) prune();
  saveClean();
}

void ManagedCachePool::saveClean() {
  account().dirty = false;
  save();
}

ContentCacheUsage ManagedCachePool::reconcile() {
  const std::vector<fs::path> list = files();
  DistinctFileBytes bytes;
  std::set<std::string> drives;
  for (const fs::path& file : list) {
    // A file gone since the listing holds nothing; one that cannot be examined fails the
    // recount, since counting it as nothing would write a clean account that lies.
    const std::optional<FileFacts> facts = files_->stat(file, false);
    if (!facts || facts->kind != FileKind::regular) continue;
    bytes.add(*facts);
    drives.insert(driveFolderNameOf(file));
  }
  account().bytes = bytes.total();
  // Every listed name counts, also one that vanished since the listing.
  account().ranges = static_cast<std::int64_t>(list.size());
  ContentCacheUsage usage;
  usage.bytes = account().bytes;
  usage.ranges = account().ranges;
  usage.drives = static_cast<std::int64_t>(drives.size());
  return usage;
}

std::int64_t ManagedCachePool::pruneTarget(std::int64_t bytes, std::int64_t limit,
                                           std::int64_t free) {
  std::int64_t byLimit = limit;
  if (bytes > limit && limit >= kMaximumSlack)
    byLimit = limit - std::min(limit / 20, kMaximumSlack);
  const std::int64_t shortfall = free < kReserve ? free - kReserve : 0;
  const std::int64_t byFree = std::max<std::int64_t>(bytes + shortfall, 0);
  return std::min(byFree, byLimit);
}

void ManagedCachePool::prune() {
  // A clean account is trusted: a prune that has nothing to delete walks no folder.
  if (!account().dirty) {
    const std::int64_t target = pruneTarget(account().bytes, limit_, free_);
    if (account().bytes <= target && account().ranges <= kFileLimit) return;
  }
  // One walk gives the names, their dates and the numbers afresh.
  struct Dated {
    fs::path path;
    std::optional<FileFacts> facts;
  };
  std::vector<Dated> dated;
  DistinctFileBytes bytes;
  for (fs::path& file : files()) {
    // A file gone since the listing has no date; it sorts first and is passed over below.
    std::optional<FileFacts> facts = files_->stat(file, false);
    if (facts && facts->kind == FileKind::regular) {
      bytes.add(*facts);
    } else {
      facts.reset();
    }
    dated.push_back({std::move(file), std::move(facts)});
  }
  account().bytes = bytes.total();
  // Every listed name counts, also one that vanished since the listing.
  account().ranges = static_cast<std::int64_t>(dated.size());
  const std::int64_t target = pruneTarget(account().bytes, limit_, free_);
  const auto dateOf = [](const Dated& file) {
    return file.facts ? file.facts->modified : -std::numeric_limits<double>::infinity();
  };
  std::stable_sort(dated.begin(), dated.end(),
                   [&](const Dated& a, const Dated& b) { return dateOf(a) < dateOf(b); });
  // A deleted file of each folder that lost one: each folder is tried once for emptiness, after
  // the deletions.
  std::map<fs::path, fs::path> emptied;
  for (Dated& file : dated) {
    if (account().bytes <= target && account().ranges <= kFileLimit) break;
    if (!file.facts) continue;
    // A file with other names may have lost them to this prune: its bytes go with its last.
    if (file.facts->linkCount != 1) {
      try {
        file.facts = files_->stat(file.path, false);
      } catch (const std::system_error&) {
        continue;
      }
      if (!file.facts || file.facts->kind != FileKind::regular) continue;
    }
    try {
      files_->unlink(file.path, false);
    } catch (...) {
      for (const auto& [folder, deleted] : emptied) removeEmptyParents(deleted);
      throw;
    }
    emptied[file.path.parent_path()] = file.path;
    Accounting& counted = account();
    counted.ranges = saturatingSubtract(counted.ranges, 1);
    if (file.facts->linkCount == 1) {
      counted.bytes = saturatingSubtract(counted.bytes, file.facts->allocatedBytes);
    }
  }
  for (const auto& [folder, deleted] : emptied) removeEmptyParents(deleted);
}

void ManagedCachePool::removeAllFiles() {
  for (const fs::path& file : files()) {
    files_->unlink(file, false);
    removeEmptyParents(file);
  }
}

std::vector<fs::path> ManagedCachePool::files() const {
  std::vector<fs::path> result;
  for (const fs::path& folder :
       ContentCacheMaintenance::directories(root_ / kDrivesFolderName, *files_)) {
    for (fs::path& file : CacheDirectory(folder, *files_).files())
      result.push_back(std::move(file));
  }
  return result;
}

void ManagedCachePool::removeEmptyParents(const fs::path& file) const {
  // A drive folder stays while its lock and generation are in it: only folders below "Ranges".
  CacheDirectory::removeEmptyParents(file, root_ / kDrivesFolderName, *files_);
}

}  // namespace kessa
