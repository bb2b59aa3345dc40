/*
 * Turns the app's build facts into the version text shown to people, with a fallback for a missing
 * version.
 */
#include "VarnexKessa/app/BundleInfo.h"

namespace varnex {

BundleInfo BundleInfo::of(const AppInfo& info) {
  // An empty version says nothing either.
  const bool named = info.version && !info.version->empty();
  // An empty build becomes nullopt, so versionLine() never writes empty brackets.
  return BundleInfo{named ? *info.version : kDevelopmentVersion,
                    info.build && !info.build->empty() ? info.build : std::nullopt};
}

std::string BundleInfo::versionLine() const {
  std::string line = "Version " + installedVersion;
  if (build) line += " (" + *build + ")";
  return line;
}

}  // namespace varnex
