#include "platform/SupportFolder.h"

#include <cstdlib>
#include <stdexcept>

namespace kessa {
namespace {

// Folder name under the data home. Stored state is found by it: never change.
constexpr const char* kFolderName = "Varnex Kessa";

std::filesystem::path absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path SupportFolder::defaultPath() {
  if (auto dataHome = absoluteVariable("XDG_DATA_HOME"); !dataHome.empty()) {
    return dataHome / kFolderName;
  }
  if (auto home = absoluteVariable("HOME"); !home.empty()) {
    return home / ".local" / "share" / kFolderName;
  }
  throw std::runtime_error("The home folder is not known.");
}

}  // namespace kessa
