// Lays down kept copies in the offline store's real on-disk format (docs/offline-store.md), the
// way the app's writer commits them: under the store lock, a new "copy-" revision folder with
// "content", "hashes" and "record.json", the previous current revision marked with
// "retained.json", then "ready.json" switched to the new one. Test fixtures only; one thread at a
// time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/records/FileEntry.h"
#include "platform/FileSystem.h"

namespace kessa::testing {

class OfflineStoreWriter {
 public:
  struct Written {
    std::filesystem::path copyFolder;
    std::filesystem::path revisionFolder;
    std::string recordChecksum;
  };
  // One kept file and its bytes.
  struct File {
    FileEntry entry;
    std::string content;
  };

  OfflineStoreWriter(OfflineFiles store, std::string identity)
      : store_(std::move(store)), identity_(std::move(identity)) {}

  // A file copy of `entry` holding `content` (whose length should be the entry's size), saved at
  // `savedAt` seconds since 2001, with `directories` as its saved listings.
  Written keepFile(const FileEntry& entry, std::string_view content, double savedAt,
                   std::vector<OfflineDirectory> directories = {});
  // A folder copy of `folder` holding `files`; `directories` should include the folder's own
  // listing for the record to verify.
  Written keepFolder(const FileEntry& folder, const std::vector<File>& files, double savedAt,
                     std::vector<OfflineDirectory> directories);
  // Commits `record` as a new revision of the copy folder of `inode`, with each of `contents`
  // (content folder relative to the revision folder, "" for the revision folder itself, and its
  // bytes) written in the block format.
  Written commit(std::string_view inode, const OfflineRecord& record,
                 const std::vector<std::pair<std::string, std::string>>& contents);

  // "content" and "hashes" of `bytes` in `folder`, written through `files`.
  static void writeBlocks(const std::filesystem::path& folder, std::string_view bytes,
                          FileSystem& files = FileSystem::real());
  // `size` bytes of a repeatable pattern that differs from `seed` to `seed`.
  static std::string pattern(std::int64_t size, int seed = 0);
  // The listing of `folder` with `children`, as the tree walk saves it.
  static OfflineDirectory listing(const FileEntry& folder, std::vector<FileEntry> children = {});

 private:
  OfflineFiles store_;
  std::string identity_;
};

}  // namespace kessa::testing
