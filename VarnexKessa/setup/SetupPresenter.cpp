/*
 * Derives the setup window's texts and its main button from a Facts value. form() makes the
 * choice, and the other methods apart from heading() ask it again, so that message, drive lines
 * and button agree as long as they are given the same facts.
 */
#include "VarnexKessa/setup/SetupPresenter.h"

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/mount/ExtensionStatus.h"

namespace varnex {

SetupPresenter::Form SetupPresenter::form(const Facts& facts) {
  // The order matters: an available mount wins even when native helpers are in use, and the
  // extension's message is compared only when neither fact holds.
  if (facts.mountAvailable) return Form::drives;
  if (facts.usesNativeHelpers) return Form::helperUnavailable;
  // Without the helper nothing here can mount, however FUSE is set up: its steps would send the
  // user the wrong way, so the helper's message stands alone.
  return facts.extensionMessage == ExtensionStatus::kNotRegistered ? Form::helperUnavailable
                                                                   : Form::extensionInstructions;
}

std::string SetupPresenter::heading(const Facts& facts) {
  // mountAvailable alone decides Form::drives, so the heading matches the form without asking for
  // it.
  return facts.mountAvailable ? std::string(LinuxTexts::kSetupHeading.onLinux)
                              : "Reconnect your drives";
}

std::string SetupPresenter::message(const Facts& facts) {
  switch (form(facts)) {
    case Form::drives:
      return std::string(LinuxTexts::kFinderAccessEnabled.onLinux);
    case Form::helperUnavailable:
      return facts.extensionMessage;
    case Form::extensionInstructions:
      return std::string(LinuxTexts::kTurnOnExtension.onLinux);
  }
  // Reached only for a value outside the enum, since each form returns above.
  return {};
}

std::vector<std::string> SetupPresenter::driveLines(const Facts& facts) {
  std::vector<std::string> lines;
  if (form(facts) != Form::drives) return lines;
  for (const Drive& drive : facts.drives) lines.push_back(drive.name + " · " + drive.mountStatus);
  return lines;
}

std::string SetupPresenter::mainTitle(const Facts& facts) {
  // This title and the action in mainAction() branch on the same facts; change them together, or
  // the button says one thing and does another.
  if (form(facts) != Form::drives) return "Check again";
  return facts.hasMountedDrive ? "Open Varnex Kessa"
                               : std::string(LinuxTexts::kAddToFinder.onLinux);
}

bool SetupPresenter::mainEnabled(const Facts& facts) {
  if (form(facts) != Form::drives) return true;
  return !facts.busy && !facts.drives.empty();
}

SetupPresenter::MainAction SetupPresenter::mainAction(const Facts& facts) {
  if (form(facts) != Form::drives) return MainAction::checkAgain;
  return facts.hasMountedDrive ? MainAction::completeSetupAndFinish : MainAction::mountEveryDrive;
}

}  // namespace varnex
