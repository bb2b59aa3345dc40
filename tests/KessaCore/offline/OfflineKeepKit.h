// A selection to keep offline for the tests of keeping and pruning: the folder /docs holding an
// empty file, a file of exactly one block, a folder with a file of one block and one byte and an
// empty folder below it, as the tree walk plans it; the bytes the service would serve; and a
// store in a temporary support folder with posed free space.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KessaCore/offline/OfflineFiles.h"
#include "tests/KessaCore/offline/OfflineTestKit.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PosedVolumes.h"

namespace kessa::testing {

// A drive id that can name a journal folder.
inline const std::string kDrive = "0123456789abcdef0123456789abcdef";

inline FileEntry onDrive(FileEntry entry) {
  entry.drive = kDrive;
  return entry;
}

struct KeepFixture {
  TemporaryDirectory support;
  OfflineFiles store{support.path()};
  PosedVolumes volumes;
  ManualClock clock;

  const FileEntry driveRoot = onDrive(folderEntry("/", "root-inode"));
  FileEntry root = onDrive(folderEntry("/docs", "docs-inode"));
  const FileEntry empty = onDrive(fileEntry("/docs/empty.txt", "empty-inode", "v-empty", 0));
  const FileEntry block = onDrive(fileEntry("/docs/a.bin", "a-inode", "v-a", 4 * kMiB));
  const FileEntry sub = onDrive(folderEntry("/docs/sub", "sub-inode"));
  const FileEntry blockAndOne =
      onDrive(fileEntry("/docs/sub/b.bin", "b-inode", "v-b", 4 * kMiB + 1));
  const FileEntry deep = onDrive(folderEntry("/docs/sub/deep", "deep-inode"));

  std::vector<FileEntry> files = {block, empty, blockAndOne};
  std::vector<OfflineDirectory> directories = {
      {driveRoot, {root}, 1.0},
      {root, {block, empty, sub}, 2.0},
      {sub, {blockAndOne, deep}, 2.0},
      {deep, {}, 2.0},
  };
  std::map<std::string, std::string> content = {
      {empty.inode, ""},
      {block.inode, OfflineStoreWriter::pattern(4 * kMiB, 1)},
      {blockAndOne.inode, OfflineStoreWriter::pattern(4 * kMiB + 1, 2)},
  };

  // Reads of the current `content`.
  OfflineFiles::KeepRead reader() const {
    return
        [this](const FileEntry& file, std::int64_t offset, std::int64_t length, std::stop_token) {
          const std::string& bytes = content.at(file.inode);
          return bytesOf(
              bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
        };
  }
  OfflineKeepEnvironment environment() const {
    return OfflineKeepEnvironment{.volumes = &volumes, .clock = &clock};
  }
  OfflineCopy keepWith(
      const OfflineFiles::KeepRead& read,
      const OfflineFiles::KeepValidate& validate = [](std::stop_token) {},
      const FileExportObserver& progress = {}) const {
    return store.keepSelection(root, files, kIdentity, directories, read, validate, progress, {},
                               environment());
  }
  OfflineCopy keep(const FileExportObserver& progress = {}) const {
    return keepWith(
        reader(), [](std::stop_token) {}, progress);
  }

  std::filesystem::path copyFolder() const { return store.folder(kIdentity, root.inode); }
  // The names in `folder` that begin with `prefix`; none when the folder does not exist.
  static std::vector<std::string> namesIn(const std::filesystem::path& folder,
                                          const std::string& prefix) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
      const std::string name = item.path().filename().string();
      if (name.starts_with(prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The whole kept content of `file` read through the store; "<none>" when no copy holds it.
  std::string readBack(const FileEntry& file) const {
    std::string bytes;
    for (std::int64_t offset = 0; offset < file.size || offset == 0;
         offset += OfflineFiles::kMaximumReadLength) {
      const auto fragments =
          store.fragments(file, kIdentity, offset, OfflineFiles::kMaximumReadLength);
      if (!fragments) return "<none>";
      for (const OfflineFragment& fragment : *fragments) {
        if (fragment.offset >= static_cast<std::int64_t>(bytes.size())) {
          bytes += textOf(*fragment.bytes);
        }
      }
      if (file.size == 0) break;
    }
    return bytes;
  }
};

}  // namespace kessa::testing
