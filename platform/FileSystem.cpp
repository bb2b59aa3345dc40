/*
 * Carries out the FileSystem interface with direct system calls, turning a failed call into a
 * std::system_error that holds its errno. Calls come in two forms, by whole path and relative to
 * an open folder, and both report a missing item as none when asked for its facts. Two pieces
 * stand outside the class: the rename that must not replace, which takes the system call as a
 * parameter, and the setting of a modification date, which is built on the virtual setTimes and so
 * also works through other implementations.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/FolderListing.h"
#include "platform/Saturating.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class RealFileSystem final : public FileSystem {
 public:
  UniqueFd open(const fs::path& path, int flags, mode_t mode) override {
    for (;;) {
      UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
      if (fd.valid()) return fd;
      if (errno != EINTR) fail(path.string());
    }
  }

  std::size_t read(int fd, std::span<std::uint8_t> bytes, std::int64_t offset) override {
    for (;;) {
      // A negative offset uses and advances the descriptor's own position, while pread leaves it
      // alone. One successful call is enough, so fewer bytes than asked may come back, and a
      // caller that needs them all has to loop.
      const ssize_t count = offset < 0 ? ::read(fd, bytes.data(), bytes.size())
                                       : ::pread(fd, bytes.data(), bytes.size(), offset);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) fail("read");
    }
  }

  void write(int fd, ByteView bytes, std::int64_t offset) override {
    std::size_t written = 0;
    // The kernel may take only part of the bytes. With 10 bytes for offset 100 and 4 written at
    // first, the next turn writes the other 6 at offset 104. Empty input makes no call at all.
    while (written < bytes.size()) {
      const std::uint8_t* from = bytes.data() + written;
      const std::size_t left = bytes.size() - written;
      const ssize_t count =
          offset < 0 ? ::write(fd, from, left)
                     : ::pwrite(fd, from, left, offset + static_cast<std::int64_t>(written));
      if (count < 0) {
        // Nothing was written in this turn, so `written` stays and the same part is tried again.
        if (errno == EINTR) continue;
        fail("write");
      }
      written += static_cast<std::size_t>(count);
    }
  }

  void sync(int fd) override {
    if (::fsync(fd) != 0) fail("fsync");
  }

  void syncData(int fd) override {
    if (::fdatasync(fd) != 0) fail("fdatasync");
  }

  void rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) fail(to.string());
  }

  void unlink(const fs::path& path, bool folder) override {
    if ((folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) fail(path.string());
  }

  void mkdir(const fs::path& path, mode_t mode) override {
    if (::mkdir(path.c_str(), mode) != 0) fail(path.string());
  }

  std::optional<FileFacts> stat(const fs::path& path, bool followLink) override {
    // statx, so the facts tell the mount too, at the cost of an lstat.
    struct statx status {};
    const int result = ::statx(AT_FDCWD, path.c_str(), followLink ? 0 : AT_SYMLINK_NOFOLLOW,
                               FileFacts::statxFields(), &status);
    if (result == 0) return FileFacts::fromStatx(status);
    if (errno == ENOENT) return std::nullopt;
    fail(path.string());
  }

  FileFacts stat(int fd) override {
    struct stat status {};
    if (::fstat(fd, &status) != 0) fail("fstat");
    return FileFacts::fromStat(status);
  }

  std::vector<fs::path> list(const fs::path& folder) override {
    return FolderListing::entries(folder);
  }

  void listNames(const fs::path& folder,
                 const std::function<void(std::string_view name)>& visit) override {
    FolderListing::eachName(folder, visit);
  }

  bool lock(int fd, bool wait) override {
    while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
      // Without `wait` a lock held elsewhere is an ordinary answer, not an error.
      if (!wait && errno == EWOULDBLOCK) return false;
      if (errno != EINTR) fail("flock");
    }
    return true;
  }

  void link(const fs::path& existing, const fs::path& link) override {
    // Flags 0: linkat does not follow a symbolic link at `existing`.
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) != 0) fail(link.string());
  }

  void setTimes(int fd, const fs::path& path, const timespec times[2]) override {
    // The empty path selects the descriptor; with a path given, `fd` is not looked at.
    if (path.empty()) {
      if (::futimens(fd, times) != 0) fail("futimens");
    } else if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      fail(path.string());
    }
  }

  void truncate(int fd, std::int64_t size) override {
    while (::ftruncate(fd, size) != 0) {
      if (errno != EINTR) fail("ftruncate");
    }
  }

  void allocate(int fd, std::int64_t offset, std::int64_t length) override {
    // posix_fallocate returns its error instead of setting errno.
    for (;;) {
      const int error = ::posix_fallocate(fd, offset, length);
      if (error == 0) return;
      if (error != EINTR) throw std::system_error(error, std::generic_category(), "fallocate");
    }
  }

  void chmod(int fd, const fs::path& path, mode_t mode) override {
    if (fd >= 0) {
      if (::fchmod(fd, mode) != 0) fail("fchmod");
    } else if (::chmod(path.c_str(), mode) != 0) {
      fail(path.string());
    }
  }

  UniqueFd openAt(int folder, std::string_view name, int flags, mode_t mode) override {
    // A string_view need not end with a NUL, which the system call relies on, hence the copy here
    // and in the other folder-relative calls.
    const std::string component(name);
    for (;;) {
      UniqueFd fd(::openat(folder, component.c_str(), flags | O_CLOEXEC, mode));
      if (fd.valid()) return fd;
      if (errno != EINTR) fail(component);
    }
  }

  std::optional<FileFacts> statAt(int folder, std::string_view name) override {
    const std::string component(name);
    struct statx status {};
    if (::statx(folder, component.c_str(), AT_SYMLINK_NOFOLLOW, FileFacts::statxFields(),
                &status) == 0) {
      return FileFacts::fromStatx(status);
    }
    if (errno == ENOENT) return std::nullopt;
    fail(component);
  }

  void unlinkAt(int folder, std::string_view name, bool isFolder) override {
    const std::string component(name);
    if (::unlinkat(folder, component.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0) fail(component);
  }

  void renameAt(int fromFolder, std::string_view from, int toFolder, std::string_view to) override {
    const std::string source(from);
    const std::string target(to);
    if (::renameat(fromFolder, source.c_str(), toFolder, target.c_str()) != 0) fail(target);
  }

  void renameNoReplace(int fromFolder, std::string_view from, int toFolder,
                       std::string_view to) override {
    // Shares its work with the free function, so the fallback there is the one used in earnest
    // too.
    renameNoReplaceBy(&::renameat2, fromFolder, from, toFolder, to);
  }

  void mkdirAt(int folder, std::string_view name, mode_t mode) override {
    const std::string component(name);
    if (::mkdirat(folder, component.c_str(), mode) != 0) fail(component);
  }

  std::vector<std::string> listAt(int folder) override {
    // fdopendir takes the descriptor it is given: a copy, so the caller's stays open.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) fail("fcntl");
    // The copy shares its read position with the caller's descriptor. Without the rewind below, a
    // second listing of the same open folder would begin where the first one ended and find
    // nothing.
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
      // A failed fdopendir has not taken the copy over, so it is closed here; errno is saved first
      // because close may change it.
      const int error = errno;
      ::close(copy);
      errno = error;
      fail("fdopendir");
    }
    ::rewinddir(stream);
    std::vector<std::string> names;
    for (;;) {
      // readdir returns null both at the end and on failure, and leaves errno alone at the end.
      // Clearing it before each call lets the check after the loop tell the two apart.
      errno = 0;
      const dirent* item = ::readdir(stream);
      if (!item) break;
      const std::string_view name(item->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved before closedir, which may overwrite it.
    const int error = errno;
    ::closedir(stream);
    if (error != 0) {
      errno = error;
      fail("readdir");
    }
    return names;
  }
};

}  // namespace

// Tries the atomic rename first and falls back to a look and a plain rename only on EINVAL; every
// other error, such as EEXIST, is thrown as it is.
void renameNoReplaceBy(RenameAt2 call, int fromFolder, std::string_view from, int toFolder,
                       std::string_view to) {
  const std::string source(from);
  const std::string target(to);
  if (call(fromFolder, source.c_str(), toFolder, target.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL) fail(target);
  // The flag is refused (EINVAL covers a bad name too: then the plain rename says so).
  struct stat facts {};
  // Success means that something is at the target, be it a dangling link, so the error the flag
  // would have given is set by hand.
  if (::fstatat(toFolder, target.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    fail(target);
  }
  // Only a target known to be absent may go on to the rename, since renameat replaces what it
  // finds.
  if (errno != ENOENT) fail(target);
  if (::renameat(fromFolder, source.c_str(), toFolder, target.c_str()) != 0) fail(target);
}

// Splits the date by floor because tv_nsec must not be negative: -1.25 becomes -2 seconds and
// 750,000,000 nanoseconds.
void FileSystem::setModified(const fs::path& path, double unixSeconds) {
  const double whole = std::floor(unixSeconds);
  timespec times[2]{};
  // Leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(saturatingInt64(whole));
  // For an infinite date or NaN the subtraction would give NaN, which has no defined conversion to
  // long.
  const double fraction = std::isfinite(unixSeconds) ? unixSeconds - whole : 0;
  // The fraction can round up to a full 1: for -1e-20 the floor is -1 and the difference is 1.0.
  // The cap keeps the result below 1,000,000,000, the first value utimensat would refuse.
  times[1].tv_nsec = std::min(999'999'999L, static_cast<long>(fraction * 1e9));
  setTimes(-1, path, times);
}

FileSystem& FileSystem::real() {
  // Made on the first call, which the language guards against concurrent callers. The class has no
  // fields, so all users can share one object.
  static RealFileSystem system;
  return system;
}

}  // namespace kessa
