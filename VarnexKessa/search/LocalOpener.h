// Opens a local row the way its kind allows: a ".desktop" file inside an application folder is
// started as an application ("gio launch"); every other file, a ".desktop" file elsewhere
// included, is handed to the desktop as a document, so that a file from a download folder never
// runs as a program by being opened. The desktop must outlive the object; calls return at once.
// Safe for concurrent use.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "VarnexKessa/model/Desktop.h"

namespace varnex {

class LocalOpener {
 public:
  using Launch = std::function<void(const std::filesystem::path& desktopFile)>;

  // The real launch: /usr/bin/gio launch <file>, detached.
  static void gioLaunch(const std::filesystem::path& desktopFile);

  LocalOpener(Desktop& desktop, std::vector<std::filesystem::path> applicationFolders,
              Launch launch = gioLaunch)
      : desktop_(desktop),
        applicationFolders_(std::move(applicationFolders)),
        launch_(std::move(launch)) {}

  void open(const std::filesystem::path& path) const;

 private:
  Desktop& desktop_;
  const std::vector<std::filesystem::path> applicationFolders_;
  const Launch launch_;
};

}  // namespace varnex
