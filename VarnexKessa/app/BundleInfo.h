// What the views say about the installed app, from its app.json (AppInfo): its name, the version
// people read ("Development" for a build that names none, as a developer's own build does), and
// the build number when the build wrote one. Immutable value.
#pragma once

#include <optional>
#include <string>

#include "VarnexKessa/app/AppInfo.h"

namespace varnex {

struct BundleInfo {
  static constexpr const char* kName = "Varnex Kessa";
  static constexpr const char* kDevelopmentVersion = "Development";

  std::string installedVersion;
  std::optional<std::string> build;

  static BundleInfo of(const AppInfo& info);
  // "Version <installedVersion>", with " (<build>)" when the build is known.
  std::string versionLine() const;
};

}  // namespace varnex
