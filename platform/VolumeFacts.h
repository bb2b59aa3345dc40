// What the system tells about the volume that holds a path: its identity, its size and the kind
// of its file system, behind one seam so tests can pose any volume. The system's facts
// (SystemVolumeFacts) are safe for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kessa {

class VolumeFacts {
 public:
  struct Capacity {
    std::optional<std::int64_t> total;  // bytes of the file system; none when it does not tell
    std::optional<std::int64_t> free;   // bytes the user may still fill; none likewise
  };

  virtual ~VolumeFacts() = default;

  // The identity text of the volume that holds `path` (the UUID under which the system lists its
  // device), none when the system has none for it. Throws std::system_error when `path` cannot be
  // examined (ENOENT for a missing one) or the mount table cannot be read (EIO).
  virtual std::optional<std::string> identity(const std::filesystem::path& path) const = 0;

  // identity() of `path` for a caller that has just examined it and learnt the unique id of the
  // mount that holds it (FileFacts::mount), so the id need not be asked for again; none for
  // `mount` asks as identity() does. Throws what identity() throws.
  virtual std::optional<std::string> identityOfMount(const std::filesystem::path& path,
                                                     std::optional<std::uint64_t> mount) const {
    (void)mount;
    return identity(path);
  }

  // The total and free bytes of the file system that holds `path`. Throws std::system_error when
  // the file system cannot be asked.
  virtual Capacity capacity(const std::filesystem::path& path) const = 0;

  // The type name of the file system that holds `path`, as the kernel names it, except that
  // network shares read "smbfs" (cifs, smb3) and "nfs" (nfs, nfs4); none when it cannot be told.
  // Never throws.
  virtual std::optional<std::string> typeName(const std::filesystem::path& path) const = 0;

  // The facts of this machine (SystemVolumeFacts with the system's own tables).
  static const VolumeFacts& system();
};

}  // namespace kessa
