/*
 * Turns the kernel's two status records, stat and statx, into the same FileFacts, so a caller can
 * compare facts whichever call they came from. Only the statx route can fill in the mount id; the
 * two readers that take a path use lstat and leave it empty. Those two differ in how they treat a
 * missing path: one throws, the other returns none.
 */
#include "platform/FileFacts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <system_error>

namespace kessa {
namespace {

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symbolicLink;
  return FileKind::other;
}

// The 64-bit mount id that the kernel never gives to another mount (Linux 6.8 on).
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x4000U
#endif

}  // namespace

// A kernel that does not know the mount id bit ignores it in the request and leaves it out of the
// returned mask, which fromStatx checks.
unsigned FileFacts::statxFields() { return STATX_BASIC_STATS | STATX_MNT_ID_UNIQUE; }

FileFacts FileFacts::fromStatx(const struct statx& status) {
  FileFacts facts;
  facts.kind = kindOf(status.stx_mode);
  facts.size = static_cast<std::int64_t>(status.stx_size);
  // Blocks are counted in units of 512 bytes whatever the file system's own block size: 8 blocks
  // are 4096 bytes. For a sparse file this is less than the size.
  facts.allocatedBytes = static_cast<std::int64_t>(status.stx_blocks) * 512;
  // Joins the two halves into the form st_dev has, so devices from both converters compare equal.
  facts.device = static_cast<std::uint64_t>(makedev(status.stx_dev_major, status.stx_dev_minor));
  facts.inode = static_cast<std::uint64_t>(status.stx_ino);
  facts.linkCount = static_cast<std::uint64_t>(status.stx_nlink);
  facts.owner = status.stx_uid;
  // Keeps the set-user-ID, set-group-ID and sticky bits along with the nine rwx bits, and drops
  // the file type: 0100644 becomes 0644.
  facts.permissions = status.stx_mode & 07777;
  facts.modifiedAt = {static_cast<time_t>(status.stx_mtime.tv_sec),
                      static_cast<long>(status.stx_mtime.tv_nsec)};
  // A double of this magnitude cannot hold single nanoseconds, so exact comparisons need
  // modifiedAt.
  facts.modified = static_cast<double>(facts.modifiedAt.tv_sec) +
                   static_cast<double>(facts.modifiedAt.tv_nsec) / 1e9;
  facts.changedAt = {static_cast<time_t>(status.stx_ctime.tv_sec),
                     static_cast<long>(status.stx_ctime.tv_nsec)};
  if ((status.stx_mask & STATX_MNT_ID_UNIQUE) != 0) facts.mount = status.stx_mnt_id;
  return facts;
}

FileFacts FileFacts::fromStat(const struct stat& status) {
  FileFacts facts;
  facts.kind = kindOf(status.st_mode);
  facts.size = static_cast<std::int64_t>(status.st_size);
  facts.allocatedBytes = static_cast<std::int64_t>(status.st_blocks) * 512;
  facts.device = static_cast<std::uint64_t>(status.st_dev);
  facts.inode = static_cast<std::uint64_t>(status.st_ino);
  facts.linkCount = static_cast<std::uint64_t>(status.st_nlink);
  facts.owner = status.st_uid;
  facts.permissions = status.st_mode & 07777;
  facts.modified = static_cast<double>(status.st_mtim.tv_sec) +
                   static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
  facts.modifiedAt = status.st_mtim;
  facts.changedAt = status.st_ctim;
  return facts;
}

FileFacts FileFacts::of(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), path.string());
  }
  return fromStat(status);
}

std::optional<FileFacts> FileFacts::ifPresent(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    // Just ENOENT counts as absent; a path that runs through a regular file gives ENOTDIR and
    // throws.
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), path.string());
  }
  return fromStat(status);
}

}  // namespace kessa
