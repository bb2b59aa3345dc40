/*
 * Removes a tree depth first: an entry is examined without following links, the contents of a
 * directory go before the directory itself, and whatever vanishes meanwhile counts as removed.
 */
#include "platform/RemoveFolder.h"

#include <cerrno>
#include <optional>
#include <system_error>

namespace kessa {
namespace {

// unlink(2) or rmdir(2) of `path`; one gone meanwhile counts as removed.
void removeOne(const std::filesystem::path& path, bool folder, FileSystem& files) {
  try {
    files.unlink(path, folder);
  } catch (const std::system_error& error) {
    if (error.code().value() != ENOENT) throw;
  }
}

}  // namespace

void removeFolder(const std::filesystem::path& folder, FileSystem& files) {
  const std::optional<FileFacts> facts = files.stat(folder, false);
  if (!facts) return;
  if (facts->kind != FileKind::directory) {
    removeOne(folder, false, files);
    return;
  }
  // rmdir takes only an empty folder, so the entries go first; one added after this listing makes
  // the last step throw.
  for (const std::filesystem::path& entry : files.list(folder)) removeFolder(entry, files);
  removeOne(folder, true, files);
}

void removeFolderQuietly(const std::filesystem::path& folder, FileSystem& files) noexcept {
  try {
    removeFolder(folder, files);
  } catch (const std::exception&) {
  }
}

}  // namespace kessa
