// The managed cache folder of one support folder. For now: the private-state operations through
// which every non-lock file of the caches and the client is made and read. Those keep no state,
// take no lock and are safe for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <type_traits>

#include "platform/Bytes.h"
#include "platform/Json.h"

namespace kessa {

class ManagedCacheStore {
 public:
  // Creates `folder` (and missing parents) with mode 0700 when needed, then checks it is a
  // private folder: a real directory owned by the user with no group or other permission bit.
  // Never repairs. Throws the file system's std::system_error when creation fails (EEXIST for a
  // file in the way), KessaFailure 403 for a symbolic link to a folder, std::system_error EACCES
  // for a foreign owner, a wider mode or a failed lstat.
  static void privateDirectory(const std::filesystem::path& folder);

  // The whole content of a private file: opened without following a final symbolic link, a
  // regular file owned by the user, at most `maximum` bytes (exactly `maximum` is accepted).
  // Throws std::system_error EACCES when it cannot be opened for any reason (a missing file
  // included), EINVAL when it fails the checks, and the read error when reading fails.
  static Bytes read(const std::filesystem::path& file, std::int64_t maximum);

  // Replaces `file` atomically with the compact JSON form of `value` (any type with toJson(), or
  // Json itself), mode 0600 from the start. The parent folder must exist. Throws the encoder's
  // error or std::system_error.
  template <class T>
  static void write(const T& value, const std::filesystem::path& file) {
    if constexpr (std::is_same_v<T, Json>) {
      writeJson(value, file);
    } else {
      writeJson(value.toJson(), file);
    }
  }

 private:
  static void writeJson(const Json& value, const std::filesystem::path& file);
};

}  // namespace kessa
