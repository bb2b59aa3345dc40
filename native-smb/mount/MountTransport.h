// How the mount helper mounts its share at a mount target: through the kernel's SMB client
// (mount.cifs), which needs a kernel that has that client and the mount privilege, or, anywhere
// else, by serving the same file system through the kernel's FUSE interface
// (docs/native-session.md). Stateless; safe for concurrent use.
#pragma once

#include <filesystem>
#include <string_view>

namespace nativemount {

class MountTransport {
 public:
  enum class Kind { kernelSmb, fuse };

  // The kernel's SMB client when `filesystems` (the text of /proc/filesystems) lists "cifs" and
  // `mayMount` (the process holds CAP_SYS_ADMIN); FUSE otherwise.
  static Kind choose(std::string_view filesystems, bool mayMount);

  // choose() for this process: the table read from `filesystems` (a table that cannot be read
  // lists nothing) and this process's effective capabilities.
  static Kind ofThisProcess(const std::filesystem::path& filesystems);

  // The name the session record stores: "cifs" or "fuse". Stored: never change.
  static std::string_view recordName(Kind kind);
};

}  // namespace nativemount
