// The index local search uses on this computer: the desktop's search index where its file miner
// answers on the session bus, else the walk of the home and application folders. Stateless.
#pragma once

#include <filesystem>
#include <memory>

#include "VarnexKessa/search/FileIndex.h"

namespace varnex {

class LocalIndexChoice {
 public:
  // `home` is the user's home folder, `mountRoot` the app's (never walked). Throws the walk's
  // std::system_error when inotify cannot be set up.
  static std::unique_ptr<FileIndex> open(const std::filesystem::path& home,
                                         const std::filesystem::path& mountRoot);
};

}  // namespace varnex
