// The reminder card and the updates settings section over the real update controller and a
// scripted updater: the card's 60-second timeline on a test clock (a deferral ends at the first
// tick at or after its end), the section's lines and button in each state (a copy updated
// elsewhere among them), and the views applying them offscreen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VarnexKessa/app/DateText.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/updates/UpdateReminderPresenter.h"
#include "VarnexKessa/updates/UpdateSettingsPresenter.h"
#include "VarnexKessa/updates/view/UpdatePromptDialog.h"
#include "VarnexKessa/updates/view/UpdateReminderView.h"
#include "VarnexKessa/updates/view/UpdateSettingsView.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"
#include "tests/VarnexKessa/support/ManualExecutor.h"
#include "tests/VarnexKessa/support/ScriptedUpdater.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

class UpdateViewsTest : public ::testing::Test {
 protected:
  explicit UpdateViewsTest(std::optional<std::string> version = "2.1") {
    AppInfo info;
    info.version = std::move(version);
    updates = std::make_unique<AppUpdates>(settings, info, [this](UpdaterDelegate&) {
      auto made = std::make_unique<testing::ScriptedUpdater>();
      made->last.set(std::nullopt);
      updater = made.get();
      return made;
    });
  }

  kessa::testing::TemporaryDirectory home;
  kessa::testing::ManualClock clock;
  testing::ManualExecutor executor{clock};
  SettingsStore settings{home / "config"};
  testing::ScriptedUpdater* updater = nullptr;
  std::unique_ptr<AppUpdates> updates;
};

TEST_F(UpdateViewsTest, TheReminderReturnsAtTheFirstTickAtOrAfterItsDeferralEnds) {
  int changes = 0;
  UpdateReminderPresenter reminder(*updates, executor, clock, [&] { ++changes; });
  EXPECT_FALSE(reminder.state().visible);
  updates->start();
  updates->received("2040", "2.2");
  EXPECT_EQ(reminder.state(), (UpdateReminderPresenter::State{true, "Varnex Kessa 2.2", true}));

  // Pressed half-way between two ticks: the deferral ends 30 s after a tick.
  executor.advance(30);
  reminder.remindLater();
  EXPECT_FALSE(reminder.state().visible);
  int ticks = 0;
  executor.advance(30);  // the first tick
  ++ticks;
  while (!reminder.state().visible && ticks < 1000) {
    executor.advance(UpdateReminderPresenter::kTickSeconds);
    ++ticks;
  }
  EXPECT_EQ(ticks, 241);  // 14,400 s end 30 s into the 241st minute

  updater->can.set(false);
  EXPECT_FALSE(reminder.state().updateEnabled);
  updates->didFinishUpdateSession();
  EXPECT_FALSE(reminder.state().visible);
  EXPECT_GT(changes, 0);
}

TEST_F(UpdateViewsTest, TheSettingsSectionFollowsTheController) {
  int changes = 0;
  UpdateSettingsPresenter section(
      *updates, [&] { ++changes; }, "en_US", "UTC");
  using State = UpdateSettingsPresenter::State;
  // Nothing offered, no check yet, the updater not started.
  EXPECT_EQ(section.state(), (State{"Version 2.1", std::nullopt, "Check for updates", false, false,
                                    std::nullopt, std::nullopt}));
  updates->start();
  EXPECT_EQ(section.state(), (State{"Version 2.1", std::nullopt, "Check for updates", true, true,
                                    std::nullopt, std::nullopt}));

  updater->last.set(1'800'000'000.0);
  EXPECT_EQ(section.state().status,
            "Last checked " + DateText::abbreviatedDateAndTime(1'800'000'000.0, "en_US", "UTC"));
  updates->received("2040", "2.2");
  EXPECT_EQ(section.state().status, "Version 2.2 is available.");
  EXPECT_EQ(section.state().button, "Update\u2026");

  std::vector<std::string> order;
  section.press([&] { order.push_back("dismiss " + std::to_string(updater->calls.size())); });
  EXPECT_EQ(order, std::vector<std::string>{"dismiss 1"});  // before the check
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"start", "check"}));

  section.setAutomatic(false);
  EXPECT_FALSE(section.state().automatic);
  updates->didAbort({"elsewhere", 7, "The disk is full."});
  EXPECT_EQ(section.state().issue, "Could not check or install the update. The disk is full.");
  EXPECT_GT(changes, 0);
}

TEST_F(UpdateViewsTest, ACopyUpdatedElsewhereSaysSoPlainlyAndOffersNoCheck) {
  testing::offscreenApp();
  // The updater refuses as unsupported here, as a package's copy or a build without a feed.
  AppInfo info;
  info.version = "2.1";
  updates = std::make_unique<AppUpdates>(settings, info, [this](UpdaterDelegate&) {
    auto made = std::make_unique<testing::ScriptedUpdater>();
    made->startFailure = "installed by a package.";
    updater = made.get();
    return made;
  });
  UpdateSettingsView section(*updates, {});
  section.show();
  EXPECT_FALSE(section.updatedElsewhereLabel().isVisible());
  updates->start();
  const UpdateSettingsPresenter::State state = UpdateSettingsPresenter(*updates, {}).state();
  EXPECT_EQ(state.updatedElsewhere, AppUpdates::kUpdatedElsewhere);
  EXPECT_EQ(state.issue, std::nullopt);
  EXPECT_FALSE(state.buttonEnabled);
  EXPECT_TRUE(section.updatedElsewhereLabel().isVisible());
  EXPECT_EQ(section.updatedElsewhereLabel().text().toStdString(), AppUpdates::kUpdatedElsewhere);
  // Muted, not the danger colour of a failure.
  EXPECT_EQ(section.updatedElsewhereLabel().palette().color(QPalette::WindowText),
            Theme::current().muted);
  EXPECT_FALSE(section.issueLabel().isVisible());
  EXPECT_FALSE(section.checkButton().isVisible());
  EXPECT_FALSE(section.automaticSwitch().isVisible());
  EXPECT_FALSE(section.hintLabel().isVisible());
  EXPECT_EQ(section.versionLabel().text(), "Version 2.1");
}

class DevelopmentBuildTest : public UpdateViewsTest {
 protected:
  DevelopmentBuildTest() : UpdateViewsTest(std::nullopt) {}
};

TEST_F(DevelopmentBuildTest, ABuildWithoutAVersionShowsDevelopment) {
  UpdateSettingsPresenter section(*updates, {});
  EXPECT_EQ(section.state().version, "Version Development");
}

TEST_F(UpdateViewsTest, TheViewsApplyThePresentersAndForwardPresses) {
  testing::offscreenApp();
  updates->start();
  int dismissed = 0;
  UpdateSettingsView section(*updates, [&] { ++dismissed; });
  section.show();
  EXPECT_EQ(section.versionLabel().text(), "Version 2.1");
  EXPECT_FALSE(section.statusLabel().isVisible());
  EXPECT_FALSE(section.issueLabel().isVisible());
  EXPECT_EQ(section.checkButton().text(), "Check for updates");
  EXPECT_TRUE(section.automaticSwitch().isChecked());
  section.automaticSwitch().click();
  EXPECT_FALSE(section.automaticSwitch().isChecked());
  section.checkButton().click();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"start", "automatic off", "check"}));
  updates->didAbort({"elsewhere", 7, "The disk is full."});
  EXPECT_TRUE(section.issueLabel().isVisible());
  EXPECT_TRUE(section.issueLabel().textInteractionFlags() & Qt::TextSelectableByMouse);

  // Placed in a panel, as the status panel places it.
  QWidget panel;
  auto& card = *new UpdateReminderView(*updates, executor, clock, &panel);
  panel.show();
  EXPECT_FALSE(card.isVisible());
  updates->received("2040", "2.2");
  EXPECT_TRUE(card.isVisible());
  EXPECT_EQ(card.detailLabel().text(), "Varnex Kessa 2.2");
  EXPECT_EQ(section.checkButton().text(), "Update\u2026");
  card.remindLaterButton().click();
  EXPECT_FALSE(card.isVisible());
  EXPECT_EQ(updates->deferredUntil.get(), clock.wallSeconds() + 14'400);
}

TEST(UpdatePromptDialogTest, AnOfferIsAnsweredOnceByItsButtonAndUpToDateNeedsNoAnswer) {
  testing::offscreenApp();
  UpdatePromptDialog prompt("2.1");
  std::vector<bool> answers;
  const auto choose = [&](const char* button) {
    prompt.offer({"2040", "2.2"}, [&](bool install) { answers.push_back(install); });
    AlertSheet* box = prompt.shownForTesting();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->information().contains("Varnex Kessa 2.2"));
    for (FlatButton* candidate : box->buttons()) {
      if (candidate->text() == button) candidate->click();
    }
  };
  choose(UpdatePromptDialog::kInstall);
  choose(UpdatePromptDialog::kNotNow);
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));

  prompt.upToDate();
  ASSERT_NE(prompt.shownForTesting(), nullptr);
  EXPECT_EQ(prompt.shownForTesting()->message(), "You’re up to date");
  EXPECT_TRUE(prompt.shownForTesting()->information().contains("Varnex Kessa 2.1"));
}

}  // namespace
}  // namespace varnex
