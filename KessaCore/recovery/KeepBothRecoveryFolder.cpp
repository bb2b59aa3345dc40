/*
 * Builds one recovery folder under a fresh UUID name, with places for a journal copy, the file
 * copies and a manifest, and then flushes the folders so that their new entries last. create()
 * comes first, and createFilesFolder() must have succeeded before makeDurable(), which opens that
 * folder. Failures caught here become a KessaFailure with the no-space status; what
 * createFolders(), the journal copy or the manifest write throws passes through unchanged.
 */
#include "KessaCore/recovery/KeepBothRecoveryFolder.h"

#include <fcntl.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/recovery/KeepBothManifest.h"
#include "platform/CreateFolders.h"
#include "platform/PrivateFiles.h"
#include "platform/UnicodeText.h"

namespace kessa {
namespace {

KessaFailure notDurable() {
  return KessaFailure(KessaFailure::kNoSpace, KeepBothRecoveryFolder::kNotDurable);
}

}  // namespace

KeepBothRecoveryFolder KeepBothRecoveryFolder::create(const std::filesystem::path& recoveryRoot,
                                                      const std::function<Uuid()>& uuid,
                                                      FileSystem& files) {
  // Whatever stands at the root already is judged below, not created over.
  std::optional<FileFacts> facts = files.stat(recoveryRoot, /*followLink=*/false);
  if (!facts) {
    createFolders(recoveryRoot, 0700, files);
    facts = files.stat(recoveryRoot, false);
  }
  // The facts were read without following a link, so a symbolic link at the root is refused even
  // when it leads to a folder.
  if (!facts || facts->kind != FileKind::directory) {
    throw KessaFailure(KessaFailure::kRefused, kIrregularRoot);
  }
  std::filesystem::path folder = recoveryRoot / uuid().text();
  try {
    files.mkdir(folder, 0700);
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kNoSpace, kFolderNotCreated);
  }
  return KeepBothRecoveryFolder(recoveryRoot, folder, files);
}

std::filesystem::path KeepBothRecoveryFolder::manifest() const {
  return folder_ / KeepBothManifest::kFileName;
}

void KeepBothRecoveryFolder::saveJournal(const std::filesystem::path& directory,
                                         const std::string& identity, const std::string& drive) {
  JournalInspector::saveRecoveryCopy(directory, journalFolder(), identity, drive, *files_);
}

void KeepBothRecoveryFolder::createFilesFolder() {
  try {
    files_->mkdir(filesFolder(), 0700);
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kNoSpace, kFilesNotCreated);
  }
}

// Makes the parent folders of `place`, which is relative to the recovery folder, but not the copy
// itself: the caller writes a file there, or calls createFolderCopy() for a folder.
std::filesystem::path KeepBothRecoveryFolder::prepare(const std::string& place) {
  std::filesystem::path copy = folder_ / place;
  createFolders(copy.parent_path(), 0700, *files_);
  return copy;
}

void KeepBothRecoveryFolder::createFolderCopy(const std::filesystem::path& copy) {
  try {
    files_->mkdir(copy, 0700);
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kNoSpace, kCopyNotSaved);
  }
}

void KeepBothRecoveryFolder::writeManifest(const std::string& text) {
  PrivateFiles(*files_).replace(manifest(), bytesOf(text), PrivateFiles::Durability::durable);
}

void KeepBothRecoveryFolder::makeDurable(const std::vector<std::filesystem::path>& copies,
                                         const std::vector<bool>& folders) {
  // The "/" at the end makes the climb below stop at the recovery folder itself, and keeps a
  // sibling whose name merely begins the same from counting as inside.
  const std::string inside = folder_.string() + "/";
  std::set<std::string> collected;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // The two lists run in parallel: folders[i] tells whether copies[i] is a folder. A file adds
    // its parent, as its own bytes are not flushed here. For "Removed/1/a.txt" the climb collects
    // "Removed/1" and then "Removed"; the set drops folders shared by several copies.
    std::filesystem::path at = folders[i] ? copies[i] : copies[i].parent_path();
    while (at.string().starts_with(inside)) {
      collected.insert(at.string());
      at = at.parent_path();
    }
  }
  std::vector<std::string> ordered(collected.begin(), collected.end());
  // Deepest first, so each folder is flushed after everything below it.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    // A folder's path is shorter than any path below it, so comparing lengths is enough to put
    // children before parents. Unrelated folders may come in either order.
    return UnicodeText::graphemeCount(a) > UnicodeText::graphemeCount(b);
  });
  for (const std::string& path : ordered) synchronize(path, /*directory=*/true, *files_);
  // These three go last, from the inside out, and are flushed even when there are no copies. The
  // root is included because it holds the entry of the new recovery folder, which could otherwise
  // be lost with everything in it.
  synchronize(filesFolder(), true, *files_);
  synchronize(folder_, true, *files_);
  synchronize(root_, true, *files_);
}

void KeepBothRecoveryFolder::synchronize(const std::filesystem::path& location, bool directory,
                                         FileSystem& files) {
  UniqueFd fd;
  try {
    // O_NOFOLLOW refuses a symbolic link at the location and O_DIRECTORY anything that is not a
    // folder, so a replaced folder fails here instead of another one being flushed.
    fd = files.open(location, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (directory ? O_DIRECTORY : 0), 0);
    files.sync(fd.get());
  } catch (const std::system_error&) {
    throw notDurable();
  }
}

}  // namespace kessa
