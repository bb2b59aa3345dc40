// What the browser views' tests share: the offscreen application with the app's resources and
// Adwaita as its icon theme, and entries made from a path.
#pragma once

#include <string>

#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {

inline QApplication& browserApp() {
  QApplication& app = offscreenApp();
  IconRegistry::useAdwaita();
  return app;
}

inline kessa::FileEntry entry(const std::string& path, const std::string& kind = "file",
                              std::int64_t size = 1200) {
  kessa::FileEntry made;
  made.drive = "d1";
  made.path = path;
  made.inode = "i" + path;
  made.kind = kind;
  made.head = "h1";
  made.size = size;
  made.modified = 1'765'000'000;
  return made;
}

}  // namespace varnex::testing
