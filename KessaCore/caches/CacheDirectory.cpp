#include "KessaCore/caches/CacheDirectory.h"

#include <cerrno>
#include <system_error>

#include "KessaCore/caches/RangeFileName.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/CreateFolders.h"
#include "platform/FolderTree.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

// Longest generation file that is read at all; a UUID text takes 36 bytes.
constexpr std::int64_t kGenerationFileBound = 64;

[[noreturn]] void throwCode(int code, const fs::path& path) {
  throw std::system_error(code, std::generic_category(), path.string());
}

KessaFailure invalidControlFile() {
  return KessaFailure(KessaFailure::kInvalidData, "The cache control file is invalid.");
}

// The lock file's refusals: any failure to open or check it is EACCES, to lock it EIO.
constexpr PrivateFileErrors kLockErrors{EACCES, EACCES, EIO};

// Refuses what lstat found at `path` unless it is a folder: ENOENT for nothing there.
const FileFacts& checkDirectory(const std::optional<FileFacts>& facts, const fs::path& path) {
  if (!facts) throwCode(ENOENT, path);
  if (facts->kind != FileKind::directory) {
    throw KessaFailure(KessaFailure::kRefused, "The cache location is not a regular folder.");
  }
  return *facts;
}

}  // namespace

void CacheDirectory::privateFolder(const fs::path& folder, const PrivateFiles& files) {
  try {
    files.folder(folder);
  } catch (const PrivateFiles::NotAFolder&) {
    requireDirectory(folder, files.files());
    throw;  // only if it became a folder meanwhile
  }
}

FileFacts CacheDirectory::requireDirectory(const fs::path& path, FileSystem& files) {
  // lstat reports a symbolic link as a link, never as the folder it points at.
  return checkDirectory(files.stat(path, false), path);
}

FileLock CacheDirectory::lock() const {
  // Most drive folders exist already: looked at first, made only when no folder is there.
  std::optional<FileFacts> folder = files_.files().stat(driveDirectory_, false);
  if (!folder || folder->kind != FileKind::directory) {
    createFolders(driveDirectory_, 0700, files_.files());
    folder = files_.files().stat(driveDirectory_, false);
  }
  checkDirectory(folder, driveDirectory_);
  std::optional<FileLock> held =
      files_.lock(driveDirectory_ / kLockFileName, PrivateFiles::Check::owned, true, kLockErrors);
  // "ContentCache" is checked, never created, here; a failure drops the lock on the way out.
  const std::optional<FileFacts> content = files_.files().stat(contentFolder(), false);
  if (content && content->kind != FileKind::directory) {
    requireDirectory(contentFolder(), files_.files());
  }
  return std::move(*held);
}

std::string CacheDirectory::generation() const {
  const fs::path file = driveDirectory_ / kGenerationFileName;
  const std::optional<FileFacts> facts = files_.files().stat(file, false);
  if (!facts) return std::string(kInitialGeneration);
  if (facts->kind != FileKind::regular || facts->size > kGenerationFileBound) {
    throw invalidControlFile();
  }
  std::string text = textOf(files_.read(file, kGenerationFileBound));
  // The text is taken exactly as stored: a line break or a blank makes it invalid.
  if (!Uuid::parse(text)) throw invalidControlFile();
  return text;
}

void CacheDirectory::advanceGeneration() const {
  // Flushed: losing it after a crash would bring back bytes fetched before a clear.
  files_.replace(driveDirectory_ / kGenerationFileName, bytesOf(Uuid::random().text()),
                 PrivateFiles::Durability::durable);
}

void CacheDirectory::versionFolder(const fs::path& folder, bool create) const {
  for (const fs::path& link : {contentFolder(), folder.parent_path(), folder}) {
    // Looked at first: most stores find their folders made already.
    std::optional<FileFacts> facts = files_.files().stat(link, false);
    if (create && !facts) {
      try {
        files_.files().mkdir(link, 0700);
      } catch (const std::system_error& error) {
        if (error.code().value() != EEXIST) throw;
      }
      facts = files_.files().stat(link, false);
    }
    checkDirectory(facts, link);
  }
}

void CacheDirectory::removeEmptyParents(const fs::path& file, const fs::path& top,
                                        FileSystem& files) {
  const std::string above = top.string();
  fs::path folder = file.parent_path();
  for (;;) {
    const std::string path = folder.string();
    if (path.size() <= above.size() || path.compare(0, above.size(), above) != 0 ||
        path[above.size()] != '/') {
      return;
    }
    try {
      files.unlink(folder, true);
    } catch (const std::system_error&) {
      return;  // not empty, or already gone
    }
    folder = folder.parent_path();
  }
}

std::vector<fs::path> CacheDirectory::files() const {
  const fs::path root = contentFolder();
  if (!files_.files().stat(root, false)) return {};
  requireDirectory(root, files_.files());
  std::optional<FolderTree> tree;
  try {
    tree.emplace(root, files_.files());
  } catch (const std::system_error&) {
    throwCode(EIO, root);
  }
  std::vector<fs::path> result;
  while (std::optional<FolderTree::Item> item = tree->next()) {
    // Links are neither entered nor listed; folders are entered by the walk itself.
    if (item->kind != FileKind::regular) continue;
    const std::optional<RangeFileName> name = RangeFileName::parse(item->path.filename().string());
    if (name && name->hasDigestForm()) result.push_back(std::move(item->path));
  }
  return result;
}

}  // namespace kessa
