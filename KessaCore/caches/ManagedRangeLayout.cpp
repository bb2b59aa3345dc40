/*
 * Lets the disk range cache work on one drive folder while the shared pool does the accounting for
 * all of them. withDrive() opens the pool under the store's lock, locks the drive folder and hands
 * the body a ManagedDrive, which forwards admission and changes to that pool. Trimming waits for
 * finish(), after the body.
 */
#include "KessaCore/caches/ManagedRangeLayout.h"

#include "KessaCore/caches/ContentCacheLocation.h"

namespace kessa {
namespace {

// Holds only references to locals and the configuration of withDrive(), so a body must not keep
// it.
class ManagedDrive final : public DiskRangeLayout::Drive {
 public:
  ManagedDrive(const CacheDirectory& folder, const std::string& generation, ManagedCachePool& pool)
      : folder_(folder), generation_(generation), pool_(pool) {}

  const CacheDirectory& folder() const override { return folder_; }
  const std::string& generation() const override { return generation_; }
  std::size_t entryLimit() const override { return ManagedRangeLayout::kEntryLimit; }

  bool admits(std::int64_t size) override {
    // Free bytes as measured when the pool was opened.
    if (pool_.limit() >= size && pool_.free() - pool_.reserve() >= size) return true;
    // No room: make some for later stores, and store nothing now.
    const ManagedCachePool::Accounting before = pool_.accounting();
    pool_.prune();
    // A refusal that changed no numbers and found the account clean writes nothing.
    if (before.dirty || pool_.accounting() != before) pool_.saveClean();
    return false;
  }
  void beginChanges() override { pool_.begin(); }
  void added(const std::filesystem::path& file, bool replaced) override {
    // A file written over an old one changes the bytes by an unknown amount: count afresh.
    if (replaced) {
      pool_.reconcile();
    } else {
      pool_.added(file);
    }
  }
  // Nothing to do per batch: withDrive() finishes the pool once, after the whole body.
  void endChanges() override {}

 private:
  const CacheDirectory& folder_;
  const std::string& generation_;
  ManagedCachePool& pool_;
};

}  // namespace

void ManagedRangeLayout::withDrive(std::string_view drive, bool mutating,
                                   const std::function<void(Drive&)>& body) const {
  store_.locked([&](const ManagedCacheStore::Configuration& configuration) {
    ManagedCachePool pool = store_.pool(configuration);
    const CacheDirectory folder(ContentCacheLocation::mountsRoot(
                                    configuration.directory / ManagedCachePool::kDrivesFolderName)
                                    .directory(drive)
                                    .parent_path(),
                                store_.fileSystem());
    folder.locked([&] {
      ManagedDrive opened(folder, configuration.generation, pool);
      body(opened);
      // Skipped when the body throws, because the exception leaves the lambda first. Read-only
      // bodies skip it too, and so do not trim.
      if (mutating) pool.finish();
    });
  });
}

std::filesystem::path ManagedRangeLayout::generationFile(std::string_view) const {
  return store_.settingsFile();
}

}  // namespace kessa
