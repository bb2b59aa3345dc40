// One named stream of a file as a mount reply lists it: the name the SMB client sees and its
// size in bytes. Plain value.
#pragma once

#include <cstdint>
#include <string>

namespace kessa {

struct MountStream {
  std::string name;
  std::int64_t size = 0;

  friend bool operator==(const MountStream&, const MountStream&) = default;
};

}  // namespace kessa
