/*
 * Chooses between launching a path and handing it to the desktop, by the same test that gives
 * LocalSearch its application rows.
 */
#include "VarnexKessa/search/LocalOpener.h"

#include "VarnexKessa/model/LinuxDesktop.h"
#include "VarnexKessa/search/LocalSearch.h"

namespace varnex {

void LocalOpener::gioLaunch(const std::filesystem::path& desktopFile) {
  LinuxDesktop::startDetached("/usr/bin/gio", {"launch", desktopFile.string()});
}

void LocalOpener::open(const std::filesystem::path& path) const {
  if (LocalSearch::isApplication(path, applicationFolders_)) {
    // The launch gets the normal form, the one the test judged.
    launch_(path.lexically_normal());
  } else {
    desktop_.open(path, {});
  }
}

}  // namespace varnex
