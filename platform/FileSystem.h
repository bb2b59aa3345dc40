// The file-system calls the durable stores make, behind one small interface, so a test can fail
// any one of them or pose what a call reports (tests/support/FaultInjectingFileSystem.h).
// FileSystem::real() is the system itself; ForwardingFileSystem passes every call on, so a test
// double overrides only the call it cares about. Every call throws std::system_error with the
// call's errno and the path (or the call's name) as its text, and retries EINTR itself.
// Implementations are safe for concurrent use. Descriptors are owned by UniqueFd and closed
// directly, never through the interface.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/FileFacts.h"
#include "platform/UniqueFd.h"

namespace kessa {

class FileSystem {
 public:
  // The system's own file system; lives as long as the process.
  static FileSystem& real();

  virtual ~FileSystem() = default;

  // open(2) of `path` with `flags` (O_CLOEXEC is always added) and, when creating, `mode`.
  virtual UniqueFd open(const std::filesystem::path& path, int flags, mode_t mode) = 0;
  // Up to `bytes.size()` bytes at `offset`, or at the file position when `offset` is negative;
  // returns how many were read, 0 at the end of the file.
  virtual std::size_t read(int fd, std::span<std::uint8_t> bytes, std::int64_t offset) = 0;
  // All of `bytes` at `offset`, or at the file position when `offset` is negative.
  virtual void write(int fd, ByteView bytes, std::int64_t offset) = 0;
  // fsync(2) of a file or, opened with O_DIRECTORY, a folder.
  virtual void sync(int fd) = 0;
  // fdatasync(2): the file's bytes and what reading them back needs (its size), not its times.
  virtual void syncData(int fd) = 0;
  // rename(2): replaces what is at `to`.
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // unlink(2) of a file, or rmdir(2) of an empty folder with `folder`.
  virtual void unlink(const std::filesystem::path& path, bool folder) = 0;
  // mkdir(2) of one folder with `mode`; EEXIST when anything is at `path`.
  virtual void mkdir(const std::filesystem::path& path, mode_t mode) = 0;
  // The facts of `path` itself (a final link described, not followed) or, with `followLink`, of
  // what it leads to; none when nothing is there (ENOENT).
  virtual std::optional<FileFacts> stat(const std::filesystem::path& path, bool followLink) = 0;
  // The facts of an open file.
  virtual FileFacts stat(int fd) = 0;
  // The paths of every entry directly in `folder` ("." and ".." aside), in the system's order.
  virtual std::vector<std::filesystem::path> list(const std::filesystem::path& folder) = 0;
  // The same listing as names, each passed to `visit` (valid only during the call) without a
  // path being made: for folders whose entries are mostly passed over. Throws what `visit`
  // throws too.
  virtual void listNames(const std::filesystem::path& folder,
                         const std::function<void(std::string_view name)>& visit) = 0;
  // An exclusive flock on `fd`: waits with `wait`, else returns false when another holds it.
  virtual bool lock(int fd, bool wait) = 0;
  // A new name `link` for the file at `existing` (a link at `existing` is linked, not followed).
  virtual void link(const std::filesystem::path& existing, const std::filesystem::path& link) = 0;
  // Access and modification times of `path` itself (not a link's target), as utimensat(2) takes
  // them (UTIME_OMIT and UTIME_NOW included), or of the open file `fd` when `path` is empty.
  virtual void setTimes(int fd, const std::filesystem::path& path, const timespec times[2]) = 0;
  // The content-modification date of `path` itself to `unixSeconds`, through setTimes (a date
  // from a damaged clock saturates instead of overflowing). Throws std::system_error.
  void setModified(const std::filesystem::path& path, double unixSeconds);
  // ftruncate(2).
  virtual void truncate(int fd, std::int64_t size) = 0;
  // posix_fallocate(3): blocks the disk really gives for `length` bytes from `offset`, the file
  // lengthened to cover them; ENOSPC when the disk has not that room (blocks given meanwhile
  // may stay allocated).
  virtual void allocate(int fd, std::int64_t offset, std::int64_t length) = 0;
  // The permission bits of the open file `fd`, or of `path` when `fd` is negative (links
  // followed, as chmod(2) does); the umask takes no part.
  virtual void chmod(int fd, const std::filesystem::path& path, mode_t mode) = 0;

  // Calls relative to an open folder `folder`, for walks that must not be turned aside by a
  // link or a rename above them. `name` is one component, never a path.
  // openat(2) of `name` in `folder` (O_CLOEXEC always added).
  virtual UniqueFd openAt(int folder, std::string_view name, int flags, mode_t mode) = 0;
  // The facts of `name` itself in `folder` (a link described, not followed); none for ENOENT.
  virtual std::optional<FileFacts> statAt(int folder, std::string_view name) = 0;
  // unlinkat(2) of `name` in `folder`: a file, a link itself, or with `isFolder` an empty folder.
  virtual void unlinkAt(int folder, std::string_view name, bool isFolder) = 0;
  // renameat(2), replacing what is at `to` (a file, or an empty folder for a folder).
  virtual void renameAt(int fromFolder, std::string_view from, int toFolder,
                        std::string_view to) = 0;
  // renameat2(2) with RENAME_NOREPLACE: EEXIST when anything is at `to`, which is never
  // replaced. A file system that refuses the flag (EINVAL) gets an lstat of `to` first and a plain
  // renameat when nothing is there; an item created at `to` between the two is then replaced,
  // a window such file systems leave open.
  virtual void renameNoReplace(int fromFolder, std::string_view from, int toFolder,
                               std::string_view to) = 0;
  // mkdirat(2) of `name` in `folder`; EEXIST when anything is there.
  virtual void mkdirAt(int folder, std::string_view name, mode_t mode) = 0;
  // The names of every entry of the open folder ("." and ".." aside), in the system's order.
  virtual std::vector<std::string> listAt(int folder) = 0;
};

// The system's renameat2(2), or a stand-in of it.
using RenameAt2 = int (*)(int fromFolder, const char* from, int toFolder, const char* to,
                          unsigned int flags);
// renameNoReplace's work through `call` in place of renameat2, so the fallback for file systems
// that refuse the flag can be tried on any file system.
void renameNoReplaceBy(RenameAt2 call, int fromFolder, std::string_view from, int toFolder,
                       std::string_view to);

}  // namespace kessa
