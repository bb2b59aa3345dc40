/*
 * Ends a FUSE connection by writing to its control file, and reports whether that worked.
 */
#include "platform/FuseConnection.h"

#include <fstream>
#include <string>

namespace kessa {

bool FuseConnection::abort(const std::filesystem::path& connections, std::uint32_t major,
                           std::uint32_t minor) {
  std::ofstream file(connections / std::to_string(deviceNumber(major, minor)) / "abort");
  file << "1";
  // The stream buffers, so a refused write shows in its state only after this.
  file.flush();
  return static_cast<bool>(file);
}

}  // namespace kessa
