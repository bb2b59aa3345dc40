// The reminder card's and the updates settings section's presenters over the real update
// controller and a scripted updater, headless: the card's 60-second timeline on a test clock (a
// deferral ends at the first tick at or after its end), and the section's lines and button in
// each state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VarnexKessa/app/DateText.h"
#include "VarnexKessa/updates/UpdateReminderPresenter.h"
#include "VarnexKessa/updates/UpdateSettingsPresenter.h"
#include "tests/VarnexKessa/updates/UpdatesFixture.h"

namespace varnex::testing {
namespace {

using UpdatePresentersTest = UpdatesFixture;

TEST_F(UpdatePresentersTest, TheReminderReturnsAtTheFirstTickAtOrAfterItsDeferralEnds) {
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

TEST_F(UpdatePresentersTest, TheSettingsSectionFollowsTheController) {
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

class DevelopmentBuildTest : public UpdatesFixture {
 protected:
  DevelopmentBuildTest() : UpdatesFixture(std::nullopt) {}
};

TEST_F(DevelopmentBuildTest, ABuildWithoutAVersionShowsDevelopment) {
  UpdateSettingsPresenter section(*updates, {});
  EXPECT_EQ(section.state().version, "Version Development");
}

}  // namespace
}  // namespace varnex::testing
