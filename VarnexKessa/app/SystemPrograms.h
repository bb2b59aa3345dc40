// The one table of the system programs and files the app runs or reads, so that nothing names a
// program path elsewhere and tests can put fakes in their place. Immutable value.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/FuseConnection.h"

namespace varnex {

struct SystemPrograms {
  // Unmounts a kernel mount (the SMB client's): `umount <path>`.
  std::string umount = "/usr/bin/umount";
  // Unmounts a FUSE mount of this user: `fusermount3 -u <path>`.
  std::string fusermount = "/usr/bin/fusermount3";
  // The system's table of mounts of this process's namespace.
  std::filesystem::path mountTable = "/proc/self/mountinfo";
  // The kernel's FUSE connections, each a folder named by its mount's device number.
  std::filesystem::path fuseConnections = kessa::FuseConnection::kConnections;
  // The file-system extension's mount command, followed by the private folder and the mount
  // point; empty where there is no such extension (on Linux there is none).
  std::vector<std::string> extensionMount;
};

}  // namespace varnex
