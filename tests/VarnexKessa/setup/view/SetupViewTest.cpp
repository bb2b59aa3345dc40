// The setup window offscreen over the model's fixture (the service double, the real helper and
// host): the three forms from the model's facts, "Add to the file manager" mounting every drive
// and turning into "Open Varnex Kessa", which completes setup and finishes; "Check again" and
// showing the view refreshing readiness; the model's error below whichever form shows.
#include <gtest/gtest.h>

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/mount/ExtensionStatus.h"
#include "VarnexKessa/setup/view/SetupView.h"
#include "VarnexKessa/shell/PillButton.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

class SetupViewTest : public ModelFixture {
 protected:
  SetupViewTest() { offscreenApp(); }

  std::unique_ptr<SetupView> makeView(KessaModel& model, bool usesNativeHelpers = true) {
    return std::make_unique<SetupView>(model, usesNativeHelpers, [this] { ++finished_; });
  }
  // Connected with both drives listed and none mounted.
  std::unique_ptr<KessaModel> connectedModel() {
    auto model = makeModel();
    model->catalog.mountAvailable.set(false);
    connect(*model);
    model->catalog.mountAvailable.set(true);
    return model;
  }
  // The lines of every drive in the service's order, each with `state`.
  std::vector<std::string> every(const std::string& state) {
    std::vector<std::string> texts;
    for (const std::string& drive : driveIds_) texts.push_back(driveNames_[drive] + " · " + state);
    return texts;
  }
  static std::vector<std::string> lines(const SetupView& view) {
    std::vector<std::string> texts;
    for (QLabel* line : view.driveLines()) texts.push_back(line->text().toStdString());
    return texts;
  }

  int finished_ = 0;
};

TEST_F(SetupViewTest, AddMountsEveryDriveThenOpenCompletesSetupAndFinishes) {
  auto model = connectedModel();
  auto view = makeView(*model);
  ASSERT_TRUE(model->catalog.requiresSetup());
  EXPECT_EQ(view->heading().text().toStdString(), LinuxTexts::kSetupHeading.onLinux);
  EXPECT_EQ(view->message().text().toStdString(), LinuxTexts::kFinderAccessEnabled.onLinux);
  EXPECT_EQ(lines(*view), every("Not mounted"));
  EXPECT_FALSE(view->instructionCard().isVisibleTo(view.get()));
  EXPECT_EQ(view->mainButton().text().toStdString(), LinuxTexts::kAddToFinder.onLinux);
  ASSERT_TRUE(view->mainButton().isEnabled());

  view->mainButton().click();
  EXPECT_EQ(model->catalog.mounts().size(), 2u);
  waitForMounts(*model);
  EXPECT_EQ(finished_, 0);
  tick(*model);  // the polling loop finds the mounts
  EXPECT_EQ(lines(*view), every("Mounted"));
  ASSERT_TRUE(model->catalog.hasMountedDrive());
  EXPECT_EQ(view->mainButton().text(), "Open Varnex Kessa");
  // A mount found completes setup in the model, which ends the view by itself.
  EXPECT_TRUE(model->catalog.setupCompleted.get());
  EXPECT_FALSE(model->catalog.requiresSetup());
  EXPECT_EQ(finished_, 1);

  // The button finishes again (the delegate tolerates it) and mounts nothing more.
  view->mainButton().click();
  EXPECT_EQ(finished_, 2);
  EXPECT_EQ(model->catalog.mounts().size(), 2u);
}

TEST_F(SetupViewTest, TheMainButtonWaitsForDrivesAndForTheModel) {
  auto model = makeModel();  // no connection: no drives
  auto view = makeView(*model);
  EXPECT_EQ(view->mainButton().text().toStdString(), LinuxTexts::kAddToFinder.onLinux);
  EXPECT_FALSE(view->mainButton().isEnabled());
  EXPECT_TRUE(lines(*view).empty());

  auto connected = connectedModel();
  auto busy = makeView(*connected);
  connected->surfaces.busy.set(true);
  EXPECT_FALSE(busy->mainButton().isEnabled());
  busy->mainButton().click();
  EXPECT_TRUE(connected->catalog.mounts().empty());
  connected->surfaces.busy.set(false);
  EXPECT_TRUE(busy->mainButton().isEnabled());
}

TEST_F(SetupViewTest, UnavailableFormsOfferCheckAgainWhichFindsTheHelper) {
  struct Case {
    bool usesNativeHelpers;
    std::string found;  // the readiness check's message
    bool card;
    std::string message;
  };
  const std::string helperMessage = "The drive helper is missing.";
  const std::string missing = ExtensionStatus::kNotRegistered;
  for (const Case& form :
       {Case{true, helperMessage, false, helperMessage}, Case{false, missing, false, missing},
        Case{false, ExtensionStatus::kSwitchedOff, true,
             std::string(LinuxTexts::kTurnOnExtension.onLinux)}}) {
    SCOPED_TRACE(form.found);
    auto model = makeModel();
    model->catalog.mountAvailable.set(false);
    model->catalog.extensionMessage.set(form.found);
    auto view = makeView(*model, form.usesNativeHelpers);
    EXPECT_EQ(view->heading().text(), "Reconnect your drives");
    EXPECT_EQ(view->message().text().toStdString(), form.message);
    EXPECT_EQ(view->instructionCard().isVisibleTo(view.get()), form.card);
    EXPECT_TRUE(lines(*view).empty());
    EXPECT_EQ(view->mainButton().text(), "Check again");
    ASSERT_TRUE(view->mainButton().isEnabled());

    // The fixture's helper folder holds the helper: the check finds mounting ready.
    view->mainButton().click();
    ASSERT_TRUE(runUntil([&] { return model->catalog.mountAvailable.get(); }));
    EXPECT_EQ(model->catalog.extensionMessage.get(), LinuxTexts::kMountReady.onLinux);
    EXPECT_EQ(view->heading().text().toStdString(), LinuxTexts::kSetupHeading.onLinux);
    EXPECT_FALSE(view->instructionCard().isVisibleTo(view.get()));
  }
}

TEST_F(SetupViewTest, ShowingTheViewRefreshesReadinessAndTheErrorFollowsTheModel) {
  auto model = makeModel();
  model->catalog.mountAvailable.set(false);
  auto view = makeView(*model);
  view->show();
  ASSERT_TRUE(runUntil([&] { return model->catalog.mountAvailable.get(); }));
  EXPECT_FALSE(view->errorLabel().isVisible());
  model->surfaces.error.set("Could not mount Work.");
  EXPECT_TRUE(view->errorLabel().isVisible());
  EXPECT_EQ(view->errorLabel().text(), "Could not mount Work.");
  EXPECT_TRUE(
      near(view->errorLabel().palette().color(QPalette::WindowText), Theme::current().danger));
  model->surfaces.error.set(std::nullopt);
  EXPECT_FALSE(view->errorLabel().isVisible());
}

}  // namespace
}  // namespace varnex::testing
