/*
 * Works out one user's base folders from the environment or from given paths, filling in defaults
 * under the home folder.
 */
#include "VarnexKessa/app/DefaultPaths.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace varnex {
namespace {

// Unset, empty and relative values all give nullopt; an empty string fails the test because its
// first character is the terminator.
std::optional<std::filesystem::path> absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

DefaultPaths::DefaultPaths(std::filesystem::path home,
                           std::optional<std::filesystem::path> dataHome,
                           std::optional<std::filesystem::path> configHome)
    : home(std::move(home)) {
  // The parameters hide the members of the same name, and the home parameter has already been
  // moved from, so the default must use this->home.
  this->dataHome = dataHome ? std::move(*dataHome) : this->home / ".local" / "share";
  this->configHome = configHome ? std::move(*configHome) : this->home / ".config";
}

DefaultPaths DefaultPaths::current() {
  const std::optional<std::filesystem::path> home = absoluteVariable("HOME");
  // Without a home there is no base for the defaults, so this fails instead of guessing one.
  if (!home) throw std::runtime_error("HOME is not set to an absolute path");
  return DefaultPaths(*home, absoluteVariable("XDG_DATA_HOME"),
                      absoluteVariable("XDG_CONFIG_HOME"));
}

}  // namespace varnex
