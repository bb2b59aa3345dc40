/*
 * Picks the mount transport from the kernel's file-system table and the process's effective
 * capabilities, with the decision kept apart from the reading of both.
 */
#include "native-smb/mount/MountTransport.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace nativemount {
namespace {

bool holdsSysAdmin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Pid 0 in the header means the calling thread; a failed query counts as no privilege, which
  // leads to FUSE.
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
}

}  // namespace

MountTransport::Kind MountTransport::choose(std::string_view filesystems, bool mayMount) {
  // Each line is "[nodev]<tab><name>"; the name is the line's last field.
  bool listed = false;
  while (!filesystems.empty() && !listed) {
    const std::size_t end = filesystems.find('\n');
    std::string_view line = filesystems.substr(0, end);
    // Without a final newline, npos + 1 would wrap to 0, remove nothing and loop forever.
    filesystems.remove_prefix(end == std::string_view::npos ? filesystems.size() : end + 1);
    const std::size_t field = line.find_last_of(" \t");
    // In "nodev<tab>cifs" the tab is at 5, so 6 characters go and "cifs" remains.
    if (field != std::string_view::npos) line.remove_prefix(field + 1);
    listed = line == "cifs";
  }
  return listed && mayMount ? Kind::kernelSmb : Kind::fuse;
}

MountTransport::Kind MountTransport::ofThisProcess(const std::filesystem::path& filesystems) {
  std::ifstream file(filesystems);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  // The temporary string outlives the call, so choose() may view it.
  return choose(text.str(), holdsSysAdmin());
}

std::string_view MountTransport::recordName(Kind kind) {
  return kind == Kind::kernelSmb ? "cifs" : "fuse";
}

}  // namespace nativemount
