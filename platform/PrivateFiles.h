// The one way private state is made and reached: folders of mode 0700 owned by the user; files
// opened without following a final symbolic link and checked by a named policy; bounded reads;
// atomic replaces whose folder is synced after the rename; lock files; folder syncs. Every call
// goes through the FileSystem given at construction, so a test can fail any step or pose a
// foreign owner or a wide mode. A plain value; safe for concurrent use (concurrent replaces of one
// file must be serialised by their callers: the last rename wins).
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <type_traits>

#include "platform/Bytes.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Json.h"
#include "platform/ReadBuffer.h"
#include "platform/UniqueFd.h"

namespace kessa {

// The errno each step of a PrivateFiles call reports its failure with; 0 keeps the failing
// call's own errno. The one mapping of the unit: callers choose among the named ones below.
struct PrivateFileErrors {
  int open = 0;        // the file cannot be opened (missing, a link, no permission...)
  int check = EACCES;  // it is opened but fails its check
  int lock = 0;        // the lock cannot be taken for a reason other than another holder
};

class PrivateFiles {
 public:
  // What an opened file must be; each policy asks what the one before it asks, and more.
  enum class Check {
    owned,    // a regular file owned by the process's real user
    closed,   // and no group or other permission bit
    oneName,  // and exactly one hard link, so no other name reaches it
  };

  // What a replace promises beyond readers seeing the old content or the new, never a part.
  enum class Durability {
    // The file is flushed before the rename and its folder after it: the new content survives
    // a crash once the call returns. For state whose loss would undo an acknowledged change.
    durable,
    // Neither flush: after a crash the old content, the new, or nothing. For files checked on
    // every use or rebuilt when torn.
    atomic,
  };

  using Errors = PrivateFileErrors;
  // State files read back: one that cannot be opened is EACCES, one failing its check EINVAL.
  static constexpr Errors kStateFileErrors{EACCES, EINVAL, 0};
  // Lock files whose every refusal reads as no access.
  static constexpr Errors kRefusedLockErrors{EACCES, EACCES, EACCES};

  // Thrown by folder() when something other than a real folder (a symbolic link to one
  // included) stands at the folder itself; its code is ENOTDIR.
  class NotAFolder : public std::system_error {
   public:
    explicit NotAFolder(const std::filesystem::path& folder)
        : std::system_error(ENOTDIR, std::generic_category(), folder.string()) {}
  };

  // `files` must outlive the value and its copies.
  explicit PrivateFiles(FileSystem& files = FileSystem::real()) : files_(&files) {}

  FileSystem& files() const { return *files_; }

  // Creates `folder` and each missing folder above it with mode 0700 (existing ones, also
  // reached through a link, are left as they are), then requires `folder` itself to be a real
  // folder of the user with no group or other permission bit. Never repairs. Throws
  // std::system_error: the file system's error when a folder cannot be made (EEXIST when
  // something other than a folder is in the way); NotAFolder for a link at `folder`; EACCES
  // for a foreign owner or a wider mode.
  void folder(const std::filesystem::path& folder) const;

  // Opens `file` with `flags` (O_NOFOLLOW and O_CLOEXEC added; 0600 when it is created) and
  // requires it to pass `check`. Throws std::system_error with `errors.open` (or the open's
  // errno) when it cannot be opened, `errors.check` when the check fails (closed then).
  UniqueFd open(const std::filesystem::path& file, int flags, Check check,
                Errors errors = {}) const;

  // The whole content of `file`, opened read-only as open() does, at most `maximum` bytes
  // (exactly `maximum` is accepted, also when the file grows meanwhile). Throws
  // std::system_error: `errors.open` or `errors.check` as open() does, `errors.check` too for
  // a negative `maximum` or a longer file, and the read's own errno.
  Bytes read(const std::filesystem::path& file, std::int64_t maximum, Check check = Check::owned,
             Errors errors = kStateFileErrors) const;
  // The same, read into a buffer that is never zero-filled first: for large files whose bytes
  // are kept as they were read.
  ReadBuffer readBuffer(const std::filesystem::path& file, std::int64_t maximum,
                        Check check = Check::owned, Errors errors = kStateFileErrors) const;

  // Replaces `file` atomically with `bytes` through a hidden temporary file beside it, created
  // 0600 and given `mode` before it takes the name (the umask takes no part). The parent folder
  // must exist. Throws std::system_error; before the rename a failure leaves `file` untouched
  // and no temporary file behind; a failed folder sync of a durable replace is thrown with the
  // new content already in place.
  void replace(const std::filesystem::path& file, ByteView bytes, Durability durability,
               mode_t mode = 0600) const;

  // Writes `bytes` over the start of `file` in place, with blanks over what it held beyond
  // them, in one write (created 0600 when missing, given 0600 when it had more; refused as
  // open() refuses a file that is not the user's own regular file). For small state files read
  // and written only under a lock, checked at every read and rebuilt when damaged: a crash may
  // leave old and new bytes mixed, which reads as damaged. Replacing such a file by rename would
  // make ext4 write the new file's data out at once (its guard for replace-by-rename), which
  // costs milliseconds at every save. JSON readers take the blanks as white space. Throws
  // std::system_error as open() throws, or the write's errno.
  void overwrite(const std::filesystem::path& file, ByteView bytes) const;

  // replace() with the compact JSON form of `value` (any type with toJson(), or Json itself).
  // Throws the encoder's error or what replace() throws.
  template <class T>
  void writeJson(const T& value, const std::filesystem::path& file, Durability durability) const {
    if constexpr (std::is_same_v<T, Json>) {
      replace(file, bytesOf(json::write(value)), durability);
    } else {
      replace(file, bytesOf(json::write(value.toJson())), durability);
    }
  }

  // Opens the lock file `file` as open() does (read-write, created 0600 when missing), then
  // takes its exclusive flock: waiting as long as another holder has it with `wait`, else
  // giving none when it is held (in this process or another). Throws what open() throws, or
  // std::system_error with `errors.lock` (or the lock's errno).
  std::optional<FileLock> lock(const std::filesystem::path& file, Check check, bool wait,
                               Errors errors = {}) const;

  // Flushes the folder `folder` itself (never through a final link), so names made, replaced
  // or removed in it survive a crash. Throws std::system_error with `error` (or the failing
  // call's errno when it is 0) when the folder cannot be opened or flushed.
  void syncFolder(const std::filesystem::path& folder, int error = 0) const;

 private:
  // open(), also handing back the facts its check read.
  UniqueFd open(const std::filesystem::path& file, int flags, Check check, Errors errors,
                FileFacts& facts) const;

  FileSystem* files_;
};

}  // namespace kessa
