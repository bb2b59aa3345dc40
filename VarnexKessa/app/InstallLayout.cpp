/*
 * Strips the file name and its folder from the program's path to get the prefix, so
 * /usr/bin/varnex-kessa gives /usr.
 */
#include "VarnexKessa/app/InstallLayout.h"

namespace varnex {

InstallLayout InstallLayout::around(const std::filesystem::path& program) {
  return {.prefix = program.parent_path().parent_path()};
}

InstallLayout InstallLayout::ofThisProgram() {
  std::error_code unreadable;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unreadable);
  if (unreadable) return {};
  return around(program);
}

}  // namespace varnex
