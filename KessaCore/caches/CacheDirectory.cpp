#include "KessaCore/caches/CacheDirectory.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "KessaCore/caches/ManagedCacheStore.h"
#include "KessaCore/caches/RangeFileName.h"
#include "KessaCore/client/records/KessaFailure.h"
#include "platform/AtomicFile.h"
#include "platform/CreateFolders.h"
#include "platform/FileFacts.h"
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

}  // namespace

void CacheDirectory::requireDirectory(const fs::path& path) {
  // lstat reports a symbolic link as a link, never as the folder it points at.
  if (FileFacts::of(path).kind != FileKind::directory) {
    throw KessaFailure(KessaFailure::kRefused, "The cache location is not a regular folder.");
  }
}

FileLock CacheDirectory::lock() const {
  createFolders(driveDirectory_, 0700);
  requireDirectory(driveDirectory_);
  const fs::path lockFile = driveDirectory_ / kLockFileName;
  UniqueFd fd;
  try {
    fd = FileLock::open(lockFile);
  } catch (const std::system_error&) {
    throwCode(EACCES, lockFile);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) throwCode(EACCES, lockFile);
  std::optional<FileLock> held;
  try {
    held.emplace(FileLock::lock(std::move(fd)));
  } catch (const std::system_error&) {
    throwCode(EIO, lockFile);
  }
  // "ContentCache" is checked, never created, here; a failure drops the lock on the way out.
  const std::optional<FileFacts> content = FileFacts::ifPresent(contentFolder());
  if (content && content->kind != FileKind::directory) requireDirectory(contentFolder());
  return std::move(*held);
}

std::string CacheDirectory::generation() const {
  const fs::path file = driveDirectory_ / kGenerationFileName;
  const std::optional<FileFacts> facts = FileFacts::ifPresent(file);
  if (!facts) return std::string(kInitialGeneration);
  if (facts->kind != FileKind::regular || facts->size > kGenerationFileBound) {
    throw invalidControlFile();
  }
  std::string text = textOf(ManagedCacheStore::read(file, kGenerationFileBound));
  // The text is taken exactly as stored: a line break or a blank makes it invalid.
  if (!Uuid::parse(text)) throw invalidControlFile();
  return text;
}

void CacheDirectory::advanceGeneration() const {
  AtomicFile::replace(driveDirectory_ / kGenerationFileName, bytesOf(Uuid::random().text()), 0600);
}

void CacheDirectory::versionFolder(const fs::path& folder, bool create) const {
  for (const fs::path& link : {contentFolder(), folder.parent_path(), folder}) {
    if (create && ::mkdir(link.c_str(), 0700) != 0 && errno != EEXIST) throwCode(errno, link);
    requireDirectory(link);
  }
}

std::vector<fs::path> CacheDirectory::files() const {
  const fs::path root = contentFolder();
  if (!FileFacts::ifPresent(root)) return {};
  requireDirectory(root);
  std::optional<FolderTree> tree;
  try {
    tree.emplace(root);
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
