// The launcher's rows of files and applications on this computer for one query: the first
// kMaximumRows answers of the index, newest change first, less those inside the app's own mount
// root or mount points (left out, not replaced by later answers). An index that cannot run gives
// no rows and the notice LinuxTexts::kLocalSearchUnavailable; the cloud rows are the caller's and
// go on. The index must outlive the object; one call at a time (the index's refresh may take up
// to its walk's bound, so callers run search() off the main thread).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VarnexKessa/search/FileIndex.h"

namespace varnex {

// One launcher row of a local file. Immutable value.
struct LocalRow {
  std::string id;        // "local:" followed by the path
  std::string title;     // the last path component
  std::string subtitle;  // the containing folder
  std::string kind;      // "Application" for a .desktop file in an application folder, else the
                         // Linux form of "Mac"
  std::filesystem::path path;

  friend bool operator==(const LocalRow&, const LocalRow&) = default;
};

class LocalSearch {
 public:
  static constexpr std::size_t kMaximumRows = 40;
  static constexpr const char* kApplication = "Application";

  // What the rows leave out: everything below the mount root, and each own mount point (OwnMounts)
  // with everything below it.
  struct Exclusions {
    std::filesystem::path mountRoot;
    std::vector<std::string> ownMountPoints;
  };

  struct Answer {
    std::vector<LocalRow> rows;
    std::optional<std::string> notice;
    // The index's FileIndex::changeDescriptor(): readable once the files changed after this
    // answer; -1 when the index has none.
    int changeDescriptor = -1;
  };

  LocalSearch(FileIndex& index, std::vector<std::filesystem::path> applicationFolders)
      : index_(index), applicationFolders_(std::move(applicationFolders)) {}

  // The rows for `query` (the launcher's trimmed, non-empty text). Never throws a failure of the
  // index: it becomes the notice.
  Answer search(std::string_view query, const Exclusions& exclusions);

  // True for a file whose name ends in ".desktop" and whose path (made absolute and normal, no
  // link resolved) lies inside one of `applicationFolders`.
  static bool isApplication(const std::filesystem::path& path,
                            const std::vector<std::filesystem::path>& applicationFolders);

 private:
  FileIndex& index_;
  const std::vector<std::filesystem::path> applicationFolders_;
};

}  // namespace varnex
