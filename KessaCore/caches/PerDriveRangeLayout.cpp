#include "KessaCore/caches/PerDriveRangeLayout.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/FileFacts.h"
#include "platform/PrivateFiles.h"
#include "platform/Saturating.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

struct Listed {
  fs::path path;
  std::int64_t size;
  double modified;
};

// The range files of `folder` that can be examined, with their lengths and dates, in listing
// order; none when the folder cannot be listed.
std::optional<std::vector<Listed>> listed(const CacheDirectory& folder) {
  std::vector<fs::path> paths;
  try {
    paths = folder.files();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<Listed> result;
  for (fs::path& path : paths) {
    try {
      const std::optional<FileFacts> facts = folder.fileSystem().stat(path, false);
      if (!facts || facts->kind != FileKind::regular) continue;
      result.push_back({std::move(path), facts->size, facts->modified});
    } catch (const std::system_error&) {
      // A file that cannot be examined is left out of the count.
    }
  }
  return result;
}

PerDriveRangeLayout::Account counted(const std::vector<Listed>& files) {
  PerDriveRangeLayout::Account account;
  for (const Listed& file : files) {
    // A file named like a range may be of any length; the sum must not overflow.
    account.bytes = saturatingAdd(account.bytes, file.size);
  }
  account.ranges = static_cast<std::int64_t>(files.size());
  return account;
}

// One drive folder for one operation, with its account read at the first change.
class PerDriveFolder final : public DiskRangeLayout::Drive {
 public:
  PerDriveFolder(const CacheDirectory& folder, std::string generation, std::int64_t limit,
                 const VolumeFacts& volumes)
      : folder_(folder), generation_(std::move(generation)), limit_(limit), volumes_(volumes) {}

  const CacheDirectory& folder() const override { return folder_; }
  const std::string& generation() const override { return generation_; }
  std::size_t entryLimit() const override { return PerDriveRangeLayout::kFileLimit; }
  bool admits(std::int64_t size) override {
    if (size > limit_) return false;
    std::optional<std::int64_t> free;
    try {
      free = volumes_.capacity(folder_.driveDirectory()).free;
    } catch (const std::system_error&) {
      return false;  // a volume that cannot say may be the full one
    }
    return !free || *free - size >= PerDriveRangeLayout::kFreeFloor;
  }

  void beginChanges() override {
    if (account_) return;
    PerDriveRangeLayout::Account stored = read();
    if (stored.dirty) stored = recount();
    // Dirty on disk until finish(): a change cut short is noticed by the next change anywhere.
    stored.dirty = true;
    save(stored);
    stored.dirty = false;
    account_ = stored;
  }
  void added(const fs::path& file, bool replaced) override {
    // A file written over another changes the bytes by what the old one held: count afresh.
    if (replaced) {
      recountDue_ = true;
      return;
    }
    std::optional<FileFacts> facts;
    try {
      facts = folder_.fileSystem().stat(file, false);
    } catch (const std::system_error&) {
      facts.reset();
    }
    if (!facts || facts->kind != FileKind::regular) {
      throw std::system_error(EIO, std::generic_category(), file.string());
    }
    account_->bytes = saturatingAdd(account_->bytes, facts->size);
    account_->ranges = saturatingAdd(account_->ranges, 1);
  }
  void endChanges() override {
    const bool over = account_->bytes > limit_ ||
                      account_->ranges > static_cast<std::int64_t>(PerDriveRangeLayout::kFileLimit);
    if (!over && !recountDue_) return;
    // The prune's walk counts afresh; a folder it could not list leaves the numbers unknown.
    account_ = PerDriveRangeLayout::prune(folder_, limit_);
    recountDue_ = false;
  }

  // After a body that returned: the account written clean, when a change began and its numbers
  // are known.
  void finish() {
    if (account_ && !account_->dirty) save(*account_);
  }

 private:
  fs::path accountFile() const {
    return folder_.driveDirectory() / PerDriveRangeLayout::kAccountFileName;
  }
  // A missing, oversized, foreign or undecodable account, or one with a negative number, reads
  // as dirty.
  PerDriveRangeLayout::Account read() const {
    try {
      PerDriveRangeLayout::Account account = json::decode<PerDriveRangeLayout::Account>(
          json::parse(PrivateFiles(folder_.fileSystem())
                          .read(accountFile(), PerDriveRangeLayout::kAccountBound)));
      if (account.bytes < 0 || account.ranges < 0) account.dirty = true;
      return account;
    } catch (const std::exception&) {
      return {0, 0, true};
    }
  }
  // Throws std::system_error EIO when the folder cannot be listed.
  PerDriveRangeLayout::Account recount() const {
    const std::optional<std::vector<Listed>> files = listed(folder_);
    if (!files) throw std::system_error(EIO, std::generic_category(), accountFile().string());
    return counted(*files);
  }
  // In place, under the folder's lock, not flushed: a torn or lost account reads as dirty and
  // is recounted.
  void save(const PerDriveRangeLayout::Account& account) const {
    PrivateFiles(folder_.fileSystem())
        .overwrite(accountFile(), bytesOf(json::write(account.toJson())));
  }

  const CacheDirectory& folder_;
  const std::string generation_;
  const std::int64_t limit_;
  const VolumeFacts& volumes_;
  // The numbers since the first change; `dirty` when they are not known.
  std::optional<PerDriveRangeLayout::Account> account_;
  bool recountDue_ = false;
};

}  // namespace

PerDriveRangeLayout::Account PerDriveRangeLayout::Account::fromJson(const Json& object) {
  return {json::required<std::int64_t>(object, "bytes"),
          json::required<std::int64_t>(object, "ranges"), json::required<bool>(object, "dirty")};
}

Json PerDriveRangeLayout::Account::toJson() const {
  return Json{{"bytes", bytes}, {"ranges", ranges}, {"dirty", dirty}};
}

void PerDriveRangeLayout::withDrive(std::string_view drive, bool,
                                    const std::function<void(Drive&)>& body) const {
  const CacheDirectory folder(location_.directory(drive).parent_path(), files_);
  folder.locked([&] {
    PerDriveFolder opened(folder, folder.generation(), limit_, volumes_);
    body(opened);
    opened.finish();
  });
}

std::filesystem::path PerDriveRangeLayout::generationFile(std::string_view drive) const {
  return location_.directory(drive).parent_path() / CacheDirectory::kGenerationFileName;
}

std::int64_t PerDriveRangeLayout::bytesTarget(std::int64_t limit) {
  return limit >= kMaximumSlack ? limit - std::min(limit / 20, kMaximumSlack) : limit;
}

PerDriveRangeLayout::Account PerDriveRangeLayout::prune(const CacheDirectory& folder,
                                                        std::int64_t limit) {
  std::optional<std::vector<Listed>> files = listed(folder);
  if (!files) return {0, 0, true};
  Account left = counted(*files);
  // Cut below a limit that was passed, so the stores after this one do not walk again at once.
  const std::int64_t bytes = left.bytes > limit ? bytesTarget(limit) : limit;
  const std::int64_t count = left.ranges > static_cast<std::int64_t>(kFileLimit)
                                 ? static_cast<std::int64_t>(kFileTarget)
                                 : static_cast<std::int64_t>(kFileLimit);
  std::stable_sort(files->begin(), files->end(),
                   [](const Listed& a, const Listed& b) { return a.modified < b.modified; });
  // A deleted file of each folder that lost one.
  std::map<fs::path, fs::path> emptied;
  for (const Listed& file : *files) {
    if (left.bytes <= bytes && left.ranges <= count) break;
    try {
      folder.fileSystem().unlink(file.path, false);
      emptied[file.path.parent_path()] = file.path;
      left.bytes -= file.size;
      --left.ranges;
    } catch (const std::system_error&) {
      // Left for the next prune.
    }
  }
  // Version folders left empty go too, each tried once: a walk through the empty folders of
  // every version once uploaded would grow without bound.
  for (const auto& [parent, deleted] : emptied) {
    CacheDirectory::removeEmptyParents(deleted, folder.contentFolder(), folder.fileSystem());
  }
  return left;
}

}  // namespace kessa
