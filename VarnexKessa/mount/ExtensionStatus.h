// Whether drives can be mounted now, and the one sentence that says so or says what to do. With
// the mount helper as the transport the answer is always yes; otherwise it depends on the system's
// registry of file-system modules, which on Linux holds none (FileSystemModules::none()). The
// texts are in their Linux forms (docs/linux-wording.md).
// Immutable value; check() is safe for concurrent use.
#pragma once

#include <string>
#include <vector>

namespace varnex {

struct FileSystemModule {
  std::string bundleIdentifier;
  bool enabled = false;
};

// The system's installed file-system modules: the one seam of the readiness check.
class FileSystemModules {
 public:
  virtual ~FileSystemModules() = default;
  // The installed modules, in the system's order; throws std::exception when the query fails.
  virtual std::vector<FileSystemModule> installed() const = 0;
  // The registry of a system without file-system extensions: always empty.
  static const FileSystemModules& none();
};

struct ExtensionStatus {
  // The extension's identifier, fixed when it is built: never change.
  static constexpr const char* kExtensionIdentifier = "org.varnex-kessa.VarnexFSExtension";
  static constexpr const char* kReady = "Ready to connect your drives to the file manager.";
  static constexpr const char* kCheckFailed = "Unable to check the file system extension: ";
  // Here without the helper, which is then missing from the app's folder: there is no system
  // registration to check.
  static constexpr const char* kNotRegistered =
      "The drive helper is missing from Varnex Kessa\u2019s folder. Install Varnex Kessa again and "
      "reopen it.";
  static constexpr const char* kSwitchedOff =
      "Turn on FUSE on this computer: install the fuse3 package and let your user open /dev/fuse.";
  static constexpr const char* kEnabled = "Enabled";

  bool enabled = false;
  std::string message;

  // The answer for the transport `usesNativeHelpers` (MountSystem::usesNativeHelpers) over
  // `modules`, which are not asked when the helper is the transport. Never throws.
  static ExtensionStatus check(bool usesNativeHelpers, const FileSystemModules& modules);
};

}  // namespace varnex
