// The logic of the setup window, without Qt: from the model's facts, which of the three forms it
// shows (the drive list, the helper's message, the extension's instructions), its texts in their
// Linux wording, and what the main button does. The view applies it. Stateless; main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnex {

class SetupPresenter {
 public:
  struct Drive {
    std::string id;
    std::string name;
    std::string mountStatus;  // the model's mountStatus(id)
  };
  struct Facts {
    bool mountAvailable = false;
    bool usesNativeHelpers = true;  // the app mounts through its own helper (always on Linux)
    std::string extensionMessage;
    std::vector<Drive> drives;
    bool busy = false;
    bool hasMountedDrive = false;
  };
  enum class Form { drives, helperUnavailable, extensionInstructions };
  enum class MainAction { completeSetupAndFinish, mountEveryDrive, checkAgain };

  static Form form(const Facts& facts);
  static std::string heading(const Facts& facts);
  // The muted text under the heading: the enabled sentence, the helper's own message, or the
  // extension's instruction.
  static std::string message(const Facts& facts);
  // One line per drive, in order: "<name> · <status>". Empty unless the form is drives.
  static std::vector<std::string> driveLines(const Facts& facts);
  static std::string mainTitle(const Facts& facts);
  // The drives form's button is disabled while busy or without drives; "Check again" never is.
  static bool mainEnabled(const Facts& facts);
  static MainAction mainAction(const Facts& facts);
};

}  // namespace varnex
