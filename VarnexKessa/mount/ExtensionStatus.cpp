/*
 * Decides readiness in order: the native helper settles it at once, a failed query becomes a
 * message carrying the exception's text, and otherwise the first module with the expected
 * identifier decides.
 */
#include "VarnexKessa/mount/ExtensionStatus.h"

#include <exception>

namespace varnex {
namespace {

class NoModules final : public FileSystemModules {
 public:
  std::vector<FileSystemModule> installed() const override { return {}; }
};

}  // namespace

const FileSystemModules& FileSystemModules::none() {
  // Built at first use and kept until the process exits, so callers may hold the reference.
  static const NoModules modules;
  return modules;
}

ExtensionStatus ExtensionStatus::check(bool usesNativeHelpers, const FileSystemModules& modules) {
  if (usesNativeHelpers) return {true, kReady};
  std::vector<FileSystemModule> installed;
  try {
    installed = modules.installed();
  } catch (const std::exception& failure) {
    return {false, std::string(kCheckFailed) + failure.what()};
  }
  for (const FileSystemModule& module : installed) {
    if (module.bundleIdentifier == kExtensionIdentifier) {
      return module.enabled ? ExtensionStatus{true, kEnabled}
                            : ExtensionStatus{false, kSwitchedOff};
    }
  }
  return {false, kNotRegistered};
}

}  // namespace varnex
