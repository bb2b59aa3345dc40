/*
 * Exports a drive folder as a local tree that appears all at once. It lists the whole tree first,
 * copies each file into a hidden stage folder, and lists the tree again; any difference ends the
 * export before anything is shown. Folder metadata is applied from the deepest folder up, and only
 * then is the stage published. The order of the list carries the work: parents stand before their
 * children, so the copy can walk it forwards and the metadata step backwards.
 */
#include "KessaCore/transfers/FolderExport.h"

#include <fcntl.h>

#include <algorithm>
#include <set>

#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/FileExportStage.h"
#include "KessaCore/transfers/FolderStage.h"
#include "platform/Cancelled.h"
#include "platform/UnicodeText.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

constexpr std::size_t kMaximumPieces = 257;  // "/" and at most 256 names

// The path without its last name; "/" for an item at the top.
std::string parentOf(const std::string& path) {
  // "/a/b" gives "/a"; "/a" has its only slash at 0 and gives "/".
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

[[noreturn]] void invalidEntries() {
  throw KessaFailure(KessaFailure::kInvalidData,
                     "The folder contains invalid or duplicate entries.");
}

}  // namespace

// Walks the names between slashes. "/" alone, "/a/" and "/a//b" are all refused, because each
// contains an empty name. Since "." and ".." are refused as well, a path that passes cannot climb
// out of the local folder it is joined to.
bool FolderExport::validPath(std::string_view path) {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
  std::size_t pieces = 1;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    // The count starts at 1 for "/", so 256 names reach 257 and pass, while one more name is
    // refused.
    if (++pieces > kMaximumPieces || name.empty() || name == "." || name == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// Lists breadth first: `entries` is both the result and the queue of folders still to be listed.
std::vector<FileEntry> FolderExport::snapshot(const FileEntry& entry, const List& list,
                                              std::stop_token stop) {
  if (entry.kind != "directory" || entry.path == "/" || !validPath(entry.path)) {
    throw KessaFailure(KessaFailure::kInvalidInput, "Choose a folder to download.");
  }
  Cancelled::check(stop);
  const std::vector<FileEntry> siblings = list(parentOf(entry.path), stop);
  // The whole entry has to match, not just its path, so a folder that changed since it was chosen
  // is refused.
  if (std::find(siblings.begin(), siblings.end(), entry) == siblings.end()) {
    throw KessaFailure(KessaFailure::kChanged, "The folder changed. Refresh and choose it again.");
  }

  std::vector<FileEntry> entries{entry};
  // Paths compare as bytes, as the drive keeps them: a name and its twin in another Unicode
  // normal form are two files, as in a local folder.
  std::set<std::string> paths{entry.path};
  std::set<std::string> inodes{entry.inode};
  // Goes by index because the list grows inside the loop, which would invalidate iterators.
  for (std::size_t next = 0; next < entries.size(); ++next) {
    Cancelled::check(stop);
    if (entries[next].kind != "directory") continue;
    // A copy, not a reference: adding children may move the entries in memory.
    const std::string folder = entries[next].path;
    std::vector<FileEntry> children = list(folder, stop);
    // Sorting makes the result independent of the order in which `list` returns children. Without
    // it, the second listing in save() could differ from the first although nothing changed.
    std::stable_sort(children.begin(), children.end(), [](const FileEntry& a, const FileEntry& b) {
      return UnicodeText::canonicalOrder(a.path, b.path) < 0;
    });
    // Checked before any child is added; the chosen folder itself counts as one item.
    if (entries.size() + children.size() > kMaximumEntries) {
      throw KessaFailure(KessaFailure::kTooLarge,
                         "Download a smaller folder; this selection exceeds 100,000 items.");
    }
    for (FileEntry& child : children) {
      // A child must be on the same drive and directly inside the listed folder. A repeated inode
      // is refused along with a repeated path, so a listing that leads back to a folder already
      // seen cannot make the walk endless.
      if (child.drive != entry.drive || !validPath(child.path) ||
          !UnicodeText::canonicallyEqual(parentOf(child.path), folder) ||
          (child.kind != "file" && child.kind != "directory") || !paths.insert(child.path).second ||
          !inodes.insert(child.inode).second) {
        invalidEntries();
      }
      entries.push_back(std::move(child));
    }
  }
  return entries;
}

void FolderExport::save(const FileEntry& entry, const std::filesystem::path& destination,
                        const List& list, const Copy& copy, const FileExportObserver& progress,
                        std::stop_token stop, FileSystem& files) {
  const std::filesystem::path name = destination.filename();
  if (name.empty() || name == "." || name == "..") {
    throw KessaFailure(KessaFailure::kInvalidInput, "Choose a local folder destination.");
  }
  const std::vector<FileEntry> first = snapshot(entry, list, stop);
  // Created after the first listing, so a refused selection leaves nothing on the local disk.
  FolderStage stage(destination, files);

  std::int64_t total = 0;
  for (const FileEntry& item : first) {
    if (item.kind == "directory") continue;
    // The builtin returns true when the sum does not fit, so the wrapped total is never used.
    if (item.size < 0 || __builtin_add_overflow(total, item.size, &total)) {
      throw KessaFailure(KessaFailure::kInvalidData, "The folder has an invalid size.");
    }
  }
  const auto report = [&](std::int64_t completed) {
    if (progress) progress(FileExportProgress{.completed = completed, .total = total});
  };
  report(0);

  // The chosen folder's path and the "/" after it come off the front of each path below it.
  const std::size_t prefix = entry.path.size() + 1;
  // For the chosen folder "/docs" the prefix is 6, so "/docs/a/b" becomes "a/b" inside the stage.
  // The chosen folder itself maps to the stage's temporary folder.
  const auto localOf = [&](const FileEntry& item) {
    return item.path.size() <= entry.path.size() ? stage.temporary()
                                                 : stage.temporary() / item.path.substr(prefix);
  };
  std::int64_t done = 0;
  for (std::size_t index = 0; index < first.size(); ++index) {
    Cancelled::check(stop);
    const FileEntry& item = first[index];
    const std::filesystem::path local = localOf(item);
    if (item.kind == "directory") {
      // Index 0 is the chosen folder, whose local place is the stage folder itself. Each other
      // folder is made before its contents, since parents come first in the list.
      if (index > 0) stage.makeDirectory(local);
      continue;
    }
    // A name the local volume treats as one already taken (letter case, for one).
    FolderStage::requireAbsent(local, files);
    copy(
        item, local,
        [&](const FileExportProgress& file) {
          // Keeps a file's report within its listed size. With 100 bytes done and a file of 40, a
          // report of 55 shows 140, not 155.
          report(done + std::clamp<std::int64_t>(file.completed, 0, item.size));
        },
        stop);
    done += item.size;
  }

  // Compares every entry and its order. This comes after the last copy, so a change made while any
  // file was being copied is noticed.
  if (snapshot(entry, list, stop) != first) {
    throw KessaFailure(KessaFailure::kConflict,
                       "The folder changed during download. No existing files were replaced; "
                       "try again.");
  }

  // Deepest first, the chosen folder last: a folder's time is set after everything inside it.
  for (auto item = first.rbegin(); item != first.rend(); ++item) {
    if (item->kind != "directory") continue;
    Cancelled::check(stop);
    // Going from the deepest folder up also matters for permissions: a parent that has already
    // lost its search permission could keep the folders inside it from being opened.
    const UniqueFd folder = files.open(localOf(*item), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    FileExportStage::applyMetadata(*item, folder.get(), files);
    files.sync(folder.get());
  }

  // Everything below the stage folder is complete by now, so the tree is shown with its metadata
  // in place. The last report follows only if this succeeds.
  stage.publish(stop);
  report(total);
}

}  // namespace kessa
