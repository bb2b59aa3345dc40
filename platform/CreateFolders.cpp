#include "platform/CreateFolders.h"

#include <cerrno>
#include <system_error>

namespace kessa {
namespace {

[[noreturn]] void throwCode(int code, const std::filesystem::path& path) {
  throw std::system_error(code, std::generic_category(), path.string());
}

// mkdir of `folder`, where an existing one counts as made; false when its parent is missing.
bool makeOne(const std::filesystem::path& folder, mode_t mode, FileSystem& files) {
  try {
    files.mkdir(folder, mode);
  } catch (const std::system_error& error) {
    if (error.code().value() == ENOENT) return false;
    if (error.code().value() != EEXIST) throw;
  }
  return true;
}

// Makes `folder` itself, walking up only when its parent is missing: a folder that mostly
// exists costs one mkdir, not one per level.
void makeFolder(const std::filesystem::path& folder, mode_t mode, FileSystem& files) {
  if (makeOne(folder, mode, files)) return;
  const std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) throwCode(ENOENT, folder);
  makeFolder(parent, mode, files);
  if (!makeOne(folder, mode, files)) throwCode(ENOENT, folder);
}

}  // namespace

void createFolders(const std::filesystem::path& folder, mode_t mode, FileSystem& files) {
  makeFolder(folder, mode, files);
  const std::optional<FileFacts> facts = files.stat(folder, true);
  if (!facts) throwCode(ENOENT, folder);
  if (facts->kind != FileKind::directory) throwCode(EEXIST, folder);
}

}  // namespace kessa
