// Where the user's private state lives: "${XDG_DATA_HOME:-$HOME/.local/share}/Varnex Kessa".
// Code below the programs takes the folder as an argument, so tests pass temporary folders.
#pragma once

#include <filesystem>

namespace kessa {

class SupportFolder {
 public:
  // The folder of the current user; throws std::runtime_error when neither XDG_DATA_HOME nor
  // HOME is set to an absolute path.
  static std::filesystem::path defaultPath();
};

}  // namespace kessa
