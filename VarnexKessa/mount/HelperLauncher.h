// Starts the mount helper VarnexNativeMount for one drive and waits for its ready line (the
// helper's side: native-smb/mount/MountHelper.h). The helper gets a one-time credential of 32
// bytes from the kernel's secure source, written once as 64 lowercase hexadecimal digits and a
// newline on its standard input, which is then closed: never on its command line, in its
// environment or in a file. Its standard error is native-helper.log in the drive's private folder
// (truncated at each launch, 0600, never through a link). It runs in a session of its own and is
// reaped in the background, so it outlives the app and never lingers as a zombie; after a good
// ready line the app keeps nothing of it. The launch blocks its thread for up to the ready wait:
// the main thread awaits it through offMain. Safe for concurrent use.
//
//   log opened --> credential drawn --> launched --> credential written, input closed
//     --> ready line read: (0, "")            helper left running
//     --> no good ready line: (-1, message)   helper sent SIGTERM if it still ran
#pragma once

#include <filesystem>
#include <string>

#include "VarnexKessa/mount/ProgramRunner.h"
#include "platform/Clock.h"

namespace varnex {

// How long a launch waits for the ready line.
struct LaunchTiming {
  double readySeconds = 45;  // the ready line must end within this, from the credential on
  double pollSeconds = 0.2;  // one wait for output
};

class HelperLauncher {
 public:
  // The program names in the helper folder.
  static constexpr const char* kHelperProgram = "VarnexNativeMount";
  static constexpr const char* kJournalHostProgram = "VarnexJournalHost";
  // The longest ready line read, without its newline.
  static constexpr std::size_t kMaximumReadyLine = 4095;

  // The messages of a failed launch, in order of the steps.
  static constexpr const char* kLogFailure = "Cannot open the private drive log.";
  static constexpr const char* kRandomFailure = "Cannot create a secure local drive connection.";
  static constexpr const char* kStartFailure =
      "Could not start the drive connection. Reinstall Varnex Kessa if this continues. Your "
      "saved changes are kept.";
  static constexpr const char* kReadyFailure =
      "Could not connect this drive. Try again. Your saved changes are kept on this device.";

  using Timing = LaunchTiming;

  // `clock` (its monotonic time measures the ready wait) must outlive the launcher.
  explicit HelperLauncher(Timing timing = {}, const kessa::Clock& clock = kessa::Clock::system())
      : timing_(timing), clock_(clock) {}

  // Starts `<helpers>/VarnexNativeMount <helpers>/VarnexJournalHost <resource> <drive> <target>`
  // and waits for its ready line: a JSON object whose integer members port (1 to 65,535) and
  // journal_pid (at least 1) are what the app checks. (0, "") when it came; (-1, one of the
  // messages above) otherwise: the log cannot be opened, no random bytes, the helper cannot be
  // started or given its credential, its output ended or broke the form or the bound, or the wait
  // passed.
  ProgramResult launchNative(const std::filesystem::path& helpers,
                             const std::filesystem::path& resource, const std::string& drive,
                             const std::filesystem::path& target) const;

 private:
  const Timing timing_;
  const kessa::Clock& clock_;
};

}  // namespace varnex
