/*
 * Looks for either spelling of the check option among the arguments, and answers the check by
 * turning one ExtensionStatus into a printed line and an exit status.
 */
#include "VarnexKessa/CheckMode.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "VarnexKessa/app/AppInfo.h"
#include "VarnexKessa/app/InstallLayout.h"
#include "VarnexKessa/mount/ExtensionStatus.h"
#include "VarnexKessa/mount/MountSystem.h"

namespace varnex {

bool CheckMode::requested(const std::vector<std::string>& arguments) {
  // Texts must match exactly, so "--check-fskit=1" does not ask for the check; an empty list gives
  // false.
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
    return argument == "--check-drive-support" || argument == "--check-fskit";
  });
}

int CheckMode::run() {
  const ExtensionStatus status = ExtensionStatus::check(
      MountSystem::usesNativeHelpers(AppInfo::ofThisProgram(),
                                     InstallLayout::ofThisProgram().helpers()),
      FileSystemModules::none());
  std::printf("%s\n", status.message.c_str());
  std::fflush(stdout);
  return status.enabled ? 0 : 1;
}

}  // namespace varnex
