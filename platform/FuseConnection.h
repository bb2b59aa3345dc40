// The kernel's control of a FUSE mount's connection: the folder <connections>/<device number>
// (/sys/fs/fuse/connections) whose "abort" file ends every request of the connection at once, as
// the death of its server would. A killed server one of whose threads the kernel holds behind a
// program's call into the mount never closes its device, so only an abort ends that call, and
// with it the server. Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kessa {

class FuseConnection {
 public:
  static constexpr const char* kConnections = "/sys/fs/fuse/connections";

  // The name of the connection of the mount whose files stat reports the device major:minor.
  static std::uint64_t deviceNumber(std::uint32_t major, std::uint32_t minor) {
    return (std::uint64_t{major} << 20) | minor;
  }
  // Aborts the connection of the mount with device major:minor under `connections`. False when
  // there is no such connection or its abort file cannot be written. Only for a mount whose server
  // is known to be dead: a live server's mount fails every call from then on.
  static bool abort(const std::filesystem::path& connections, std::uint32_t major,
                    std::uint32_t minor);
};

}  // namespace kessa
