// The reminder card and the updates settings section applying their presenters offscreen over
// the real update controller and a scripted updater (a copy updated elsewhere among their
// states), and the update prompt's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/updates/UpdateSettingsPresenter.h"
#include "VarnexKessa/updates/view/UpdatePromptDialog.h"
#include "VarnexKessa/updates/view/UpdateReminderView.h"
#include "VarnexKessa/updates/view/UpdateSettingsView.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"
#include "tests/VarnexKessa/updates/UpdatesFixture.h"

namespace varnex::testing {
namespace {

using UpdateViewsTest = UpdatesFixture;

// The controller and its views are driven through a start that the updater refuses, checking both
// the presenter's state and the widgets that show it.
TEST_F(UpdateViewsTest, ACopyUpdatedElsewhereSaysSoPlainlyAndOffersNoCheck) {
  offscreenApp();
  // The updater refuses as unsupported here, as a package's copy or a build without a feed.
  AppInfo info;
  info.version = "2.1";
  // Replaces the fixture's controller before any view refers to it, since a view made earlier
  // would be left with a reference to the destroyed one.
  updates = std::make_unique<AppUpdates>(settings, info, [this](UpdaterDelegate&) {
    auto made = std::make_unique<ScriptedUpdater>();
    made->startFailure = "installed by a package.";
    updater = made.get();
    return made;
  });
  UpdateSettingsView section(*updates, {});
  // A child widget counts as visible only once its window is shown, so without this the visibility
  // checks below would say nothing about the presenter.
  section.show();
  EXPECT_FALSE(section.updatedElsewhereLabel().isVisible());
  updates->start();
  // The state is copied out of a temporary presenter, so it stays usable after that presenter is
  // gone.
  const UpdateSettingsPresenter::State state = UpdateSettingsPresenter(*updates, {}).state();
  EXPECT_EQ(state.updatedElsewhere, AppUpdates::kUpdatedElsewhere);
  // This refusal is reported through updatedElsewhere alone, unlike an aborted check, which fills
  // the issue.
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

TEST_F(UpdateViewsTest, TheViewsApplyThePresentersAndForwardPresses) {
  offscreenApp();
  updates->start();
  int dismissed = 0;
  UpdateSettingsView section(*updates, [&] { ++dismissed; });
  section.show();
  EXPECT_EQ(section.versionLabel().text(), "Version 2.1");
  // The fixture's updater has no last check time and nothing is offered yet, so there is no status
  // to show.
  EXPECT_FALSE(section.statusLabel().isVisible());
  EXPECT_FALSE(section.issueLabel().isVisible());
  EXPECT_EQ(section.checkButton().text(), "Check for updates");
  EXPECT_TRUE(section.automaticSwitch().isChecked());
  section.automaticSwitch().click();
  EXPECT_FALSE(section.automaticSwitch().isChecked());
  section.checkButton().click();
  EXPECT_EQ(dismissed, 1);
  // The whole list is compared, so the switch and the button must each reach the updater once, in
  // the order they were clicked.
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"start", "automatic off", "check"}));
  updates->didAbort({"elsewhere", 7, "The disk is full."});
  EXPECT_TRUE(section.issueLabel().isVisible());
  EXPECT_TRUE(section.issueLabel().textInteractionFlags() & Qt::TextSelectableByMouse);

  // Placed in a panel, as the status panel places it.
  QWidget panel;
  // The panel owns the card through Qt's parenting and deletes it at the end of the test, while
  // the fixture's controller, executor and clock still exist.
  auto& card = *new UpdateReminderView(*updates, executor, clock, &panel);
  panel.show();
  EXPECT_FALSE(card.isVisible());
  updates->received("2040", "2.2");
  EXPECT_TRUE(card.isVisible());
  EXPECT_EQ(card.detailLabel().text(), "Varnex Kessa 2.2");
  // The section and the card watch the same controller, so the single offer above changes both.
  EXPECT_EQ(section.checkButton().text(), "Update\u2026");
  card.remindLaterButton().click();
  EXPECT_FALSE(card.isVisible());
  // The test clock has not moved since the press, so the end can be compared exactly: now plus
  // 14,400 s, which is four hours.
  EXPECT_EQ(updates->deferredUntil.get(), clock.wallSeconds() + 14'400);
}

TEST(UpdatePromptDialogTest, AnOfferIsAnsweredOnceByItsButtonAndUpToDateNeedsNoAnswer) {
  offscreenApp();
  UpdatePromptDialog prompt("2.1");
  std::vector<bool> answers;
  // Makes a fresh offer and clicks the button with the given text. A failed ASSERT_NE leaves only
  // this lambda, not the test.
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
  // Two offers must give exactly two answers, so a second call for either one would lengthen the
  // list and fail here.
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));

  prompt.upToDate();
  ASSERT_NE(prompt.shownForTesting(), nullptr);
  EXPECT_EQ(prompt.shownForTesting()->message(), "You’re up to date");
  // The installed version given to the constructor is named here, not the 2.2 of the earlier
  // offers.
  EXPECT_TRUE(prompt.shownForTesting()->information().contains("Varnex Kessa 2.1"));
}

}  // namespace
}  // namespace varnex::testing
