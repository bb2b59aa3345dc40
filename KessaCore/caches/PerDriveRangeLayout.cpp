#include "KessaCore/caches/PerDriveRangeLayout.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/FileFacts.h"
#include "platform/Saturating.h"

namespace kessa {
namespace {

class PerDriveFolder final : public DiskRangeLayout::Drive {
 public:
  PerDriveFolder(const CacheDirectory& folder, std::string generation, std::int64_t limit)
      : folder_(folder), generation_(std::move(generation)), limit_(limit) {}

  const CacheDirectory& folder() const override { return folder_; }
  const std::string& generation() const override { return generation_; }
  std::size_t entryLimit() const override { return PerDriveRangeLayout::kFileLimit; }
  bool admits(std::int64_t size) override { return size <= limit_; }
  void beginChanges() override {}
  void added(const std::filesystem::path&, bool) override {}
  void endChanges() override { PerDriveRangeLayout::prune(folder_, limit_); }

 private:
  const CacheDirectory& folder_;
  const std::string generation_;
  const std::int64_t limit_;
};

struct Listed {
  std::filesystem::path path;
  std::int64_t size;
  double modified;
};

}  // namespace

void PerDriveRangeLayout::withDrive(std::string_view drive, bool,
                                    const std::function<void(Drive&)>& body) const {
  const CacheDirectory folder(location_.directory(drive).parent_path(), files_);
  folder.locked([&] {
    PerDriveFolder opened(folder, folder.generation(), limit_);
    body(opened);
  });
}

std::filesystem::path PerDriveRangeLayout::generationFile(std::string_view drive) const {
  return location_.directory(drive).parent_path() / CacheDirectory::kGenerationFileName;
}

void PerDriveRangeLayout::prune(const CacheDirectory& folder, std::int64_t limit) {
  std::vector<std::filesystem::path> paths;
  try {
    paths = folder.files();
  } catch (const std::exception&) {
    return;
  }
  std::vector<Listed> listed;
  std::int64_t total = 0;
  for (std::filesystem::path& path : paths) {
    try {
      const std::optional<FileFacts> facts = folder.fileSystem().stat(path, false);
      if (!facts || facts->kind != FileKind::regular) continue;
      listed.push_back({std::move(path), facts->size, facts->modified});
      // A file named like a range may be of any length; the sum must not overflow.
      total = saturatingAdd(total, facts->size);
    } catch (const std::system_error&) {
      // A file that cannot be examined is left out of the count.
    }
  }
  std::size_t count = listed.size();
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) { return a.modified < b.modified; });
  for (const Listed& file : listed) {
    if (total <= limit && count <= kFileLimit) break;
    try {
      folder.fileSystem().unlink(file.path, false);
      // Version folders left empty go too: every store prunes, and a walk through the empty
      // folders of every version once uploaded would grow without bound.
      CacheDirectory::removeEmptyParents(file.path, folder.contentFolder(), folder.fileSystem());
      total -= file.size;
      --count;
    } catch (const std::system_error&) {
      // Left for the next prune.
    }
  }
}

}  // namespace kessa
