/*
 * Changes files below a root by working relative to open folder descriptors instead of joined path
 * strings. Each drive path is split by components(), walked by place() from the root to the parent
 * folder, and the final call then names the last component relative to that parent. The root's
 * device number travels along in Place, so that remove() and empty() can compare what they meet
 * against it.
 */
#include "VarnexKessa/browser/MountedTree.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"

namespace varnex {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

[[noreturn]] void refuse() { throw kessa::KessaFailure(400, MountedTree::kRefusedPath); }

}  // namespace

MountedTree::MountedTree(std::filesystem::path root, kessa::FileSystem& files)
    : root_(std::move(root)), files_(files) {}

std::vector<std::string> MountedTree::components(std::string_view drivePath) {
  if (drivePath.empty() || drivePath.front() != '/') refuse();
  std::string_view rest = drivePath.substr(1);
  // "/a/" loses its last slash and gives just "a". The size test keeps "//" refused: its rest is
  // "/", which the loop reads as an empty component.
  if (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  std::vector<std::string> parts;
  if (rest.empty()) return parts;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      refuse();
    }
    parts.emplace_back(part);
    if (slash == std::string_view::npos) return parts;
    rest.remove_prefix(slash + 1);
  }
}

MountedTree::Place MountedTree::place(std::string_view drivePath) const {
  std::vector<std::string> parts = components(drivePath);
  if (parts.empty()) refuse();  // the root itself is never changed
  kessa::UniqueFd folder = files_.open(root_, O_RDONLY | O_DIRECTORY, 0);
  const std::uint64_t device = files_.stat(folder.get()).device;
  // For "/a/b/c" this opens a, then b, and leaves c unopened as the name. With a single component
  // the loop does not run and the parent is the root itself.
  for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
    try {
      folder = files_.openAt(folder.get(), parts[index], kFolderFlags, 0);
    } catch (const std::system_error& error) {
      // A link on the way reads as what it is to the walk: not a folder.
      if (error.code().value() == ELOOP) {
        throw std::system_error(ENOTDIR, std::generic_category(), parts[index]);
      }
      throw;
    }
    // Checked for each folder on the way, so a rename or a new folder below another file system's
    // mount point ends in EXDEV too.
    if (files_.stat(folder.get()).device != device) {
      throw std::system_error(EXDEV, std::generic_category(), parts[index]);
    }
  }
  return Place{std::move(folder), std::move(parts.back()), device};
}

void MountedTree::empty(int folder, std::uint64_t device) const {
  for (const std::string& name : files_.listAt(folder)) {
    const std::optional<kessa::FileFacts> facts = files_.statAt(folder, name);
    if (!facts) continue;  // gone meanwhile
    if (facts->kind == kessa::FileKind::directory) {
      if (facts->device != device) throw std::system_error(EXDEV, std::generic_category(), name);
      const kessa::UniqueFd inner = files_.openAt(folder, name, kFolderFlags, 0);
      // A folder can be unlinked only once it is empty, so its contents go first.
      empty(inner.get(), device);
      files_.unlinkAt(folder, name, true);
    } else {
      files_.unlinkAt(folder, name, false);
    }
  }
}

void MountedTree::remove(std::string_view drivePath) const {
  const Place at = place(drivePath);
  const std::optional<kessa::FileFacts> facts = files_.statAt(at.folder.get(), at.name);
  if (!facts) throw std::system_error(ENOENT, std::generic_category(), at.name);
  if (facts->kind != kessa::FileKind::directory) {
    files_.unlinkAt(at.folder.get(), at.name, false);
    return;
  }
  const std::uint64_t device = at.device;
  if (facts->device != device) throw std::system_error(EXDEV, std::generic_category(), at.name);
  {
    // The block ends the descriptor's life before the folder itself is unlinked.
    const kessa::UniqueFd inner = files_.openAt(at.folder.get(), at.name, kFolderFlags, 0);
    empty(inner.get(), device);
  }
  files_.unlinkAt(at.folder.get(), at.name, true);
}

void MountedTree::rename(std::string_view from, std::string_view to) const {
  // Both paths are walked before anything is renamed, so a refused target leaves the source as it
  // was.
  const Place source = place(from);
  const Place target = place(to);
  files_.renameNoReplace(source.folder.get(), source.name, target.folder.get(), target.name);
}

void MountedTree::createFolder(std::string_view drivePath) const {
  const Place at = place(drivePath);
  files_.mkdirAt(at.folder.get(), at.name, 0755);
}

}  // namespace varnex
