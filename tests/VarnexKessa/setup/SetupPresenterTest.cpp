// The setup window's three forms and its main button, driven without a display.
#include <gtest/gtest.h>

#include "VarnexKessa/mount/ExtensionStatus.h"
#include "VarnexKessa/setup/SetupPresenter.h"

namespace varnex {
namespace {

using Facts = SetupPresenter::Facts;
using Form = SetupPresenter::Form;
using Action = SetupPresenter::MainAction;

// Builds the facts of a computer where mounting works through the native helpers. The tests vary
// the drives and the two flags here, or overwrite single fields of the result to reach the other
// forms.
Facts available(std::vector<SetupPresenter::Drive> drives, bool busy = false,
                bool mounted = false) {
  return Facts{.mountAvailable = true,
               .usesNativeHelpers = true,
               .extensionMessage = "",
               .drives = std::move(drives),
               .busy = busy,
               .hasMountedDrive = mounted};
}

TEST(SetupPresenterTest, TheDriveListMountsEveryDriveThenLeadsToTheWorkspace) {
  const std::vector<SetupPresenter::Drive> drives = {{"d1", "Work", "Not mounted"},
                                                     {"d2", "Photos", "Mounting…"}};
  // Both flags keep their default of false, so this is the form at rest with two drives listed and
  // none counted as mounted.
  const Facts idle = available(drives);
  EXPECT_EQ(SetupPresenter::form(idle), Form::drives);
  EXPECT_EQ(SetupPresenter::heading(idle), "Add your drive to the file manager");
  EXPECT_EQ(SetupPresenter::message(idle),
            "File manager access is enabled. Your files download as you open them.");
  // Each line joins a drive's name and state with " · " in the order given; the ids "d1" and "d2"
  // do not appear.
  EXPECT_EQ(SetupPresenter::driveLines(idle),
            (std::vector<std::string>{"Work · Not mounted", "Photos · Mounting…"}));
  // The "Mounting…" text of the second drive does not hold the button back.
  EXPECT_EQ(SetupPresenter::mainTitle(idle), "Add to the file manager");
  EXPECT_TRUE(SetupPresenter::mainEnabled(idle));
  EXPECT_EQ(SetupPresenter::mainAction(idle), Action::mountEveryDrive);

  // One cause at a time: first the same two drives with busy set, then an empty list with busy
  // clear. Either alone disables the button.
  EXPECT_FALSE(SetupPresenter::mainEnabled(available(drives, true)));
  EXPECT_FALSE(SetupPresenter::mainEnabled(available({})));
  EXPECT_EQ(SetupPresenter::mainTitle(available({})), "Add to the file manager");

  // The drives still carry their old state texts, so the new title and action come from
  // hasMountedDrive and not from those texts.
  const Facts mounted = available(drives, false, true);
  EXPECT_EQ(SetupPresenter::mainTitle(mounted), "Open Varnex Kessa");
  EXPECT_EQ(SetupPresenter::mainAction(mounted), Action::completeSetupAndFinish);
}

TEST(SetupPresenterTest, WithoutMountingTheHelpersMessageOrTheInstructionsShow) {
  // One drive stays in the facts, so the empty driveLines below shows that this form leaves the
  // list out, not that there was nothing to list.
  Facts helper = available({{"d1", "Work", "Not mounted"}});
  helper.mountAvailable = false;
  helper.extensionMessage = "The mount helper is missing.";
  EXPECT_EQ(SetupPresenter::form(helper), Form::helperUnavailable);
  EXPECT_EQ(SetupPresenter::heading(helper), "Reconnect your drives");
  EXPECT_EQ(SetupPresenter::message(helper), "The mount helper is missing.");
  EXPECT_TRUE(SetupPresenter::driveLines(helper).empty());
  EXPECT_EQ(SetupPresenter::mainTitle(helper), "Check again");
  EXPECT_TRUE(SetupPresenter::mainEnabled(helper));
  EXPECT_EQ(SetupPresenter::mainAction(helper), Action::checkAgain);

  // Without the helper as the transport, what the check found decides: the helper missing from
  // the app's folder is said alone (no FUSE step would mend it), FUSE switched off gets its steps.
  struct Case {
    const char* found;
    Form form;
    std::string message;
  };
  const Case cases[] = {
      {ExtensionStatus::kNotRegistered, Form::helperUnavailable, ExtensionStatus::kNotRegistered},
      {ExtensionStatus::kSwitchedOff, Form::extensionInstructions,
       "Turn on FUSE on this computer to use your files in the file manager."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    // The copy keeps mountAvailable false and the one drive. Between the two cases only the found
    // text differs, so that text alone picks the form.
    Facts extension = helper;
    extension.usesNativeHelpers = false;
    extension.extensionMessage = c.found;
    EXPECT_EQ(SetupPresenter::form(extension), c.form);
    EXPECT_EQ(SetupPresenter::message(extension), c.message);
    EXPECT_EQ(SetupPresenter::mainAction(extension), Action::checkAgain);
  }
}

}  // namespace
}  // namespace varnex
