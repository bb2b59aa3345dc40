// The update controller over a scripted updater: the mirror of the updater's values, what its
// aborts leave in `issue`, and the reminder's deferral at its exact end and across a restart
// (a settings store reopened from its file).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/model/AppUpdates.h"
#include "tests/VarnexKessa/support/ScriptedUpdater.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

using testing::ScriptedUpdater;

// The controller under test is given a factory instead of an updater, so a test can see when and
// how often one is built (made) and drive it afterwards through updater_. Each test has its own
// settings folder, so a stored deferral cannot leak from one test to the next.
class AppUpdatesTest : public ::testing::Test {
 protected:
  // The factory runs inside start(), not here, and reads startFailure only then. The controller
  // receives ownership of the updater; updater_ merely borrows it and must not be used once the
  // returned AppUpdates is gone.
  std::unique_ptr<AppUpdates> makeUpdates(std::optional<std::string> version = "2.1") {
    AppInfo info;
    info.version = std::move(version);
    return std::make_unique<AppUpdates>(settings, info, [this](UpdaterDelegate& delegate) {
      ++made;
      EXPECT_FALSE(delegate.showsScheduledUpdates());
      auto updater = std::make_unique<ScriptedUpdater>();
      updater->startFailure = startFailure;
      updater_ = updater.get();
      return updater;
    });
  }

  // Must stay above settings, whose initializer uses the folder's path; members are built in this
  // order and destroyed in reverse, so the store goes before its folder.
  kessa::testing::TemporaryDirectory home;
  // Not passed to AppUpdates: the reminder tests take a start time from it and hand every later
  // moment over as an argument.
  kessa::testing::ManualClock clock;
  SettingsStore settings{home / "config"};
  std::optional<std::string> startFailure;
  int made = 0;
  ScriptedUpdater* updater_ = nullptr;
};

TEST_F(AppUpdatesTest, StartMirrorsTheUpdaterOnceAndChecksOnlyWhileItMay) {
  const auto updates = makeUpdates();
  updates->checkForUpdates();  // no updater yet: nothing
  updates->setAutomaticallyChecks(false);
  EXPECT_EQ(made, 0);
  EXPECT_FALSE(updates->canCheck.get());

  updates->start();
  // A second start must neither build another updater nor start the first one again.
  updates->start();
  ASSERT_EQ(made, 1);
  EXPECT_EQ(updater_->calls, std::vector<std::string>{"start"});
  EXPECT_TRUE(updates->canCheck.get());
  EXPECT_TRUE(updates->automaticallyChecks.get());
  EXPECT_EQ(updates->lastChecked.get(), 1'700'000'000.0);

  // A change made in the updater itself arrives without any call on the controller.
  updater_->last.set(1'700'000'100.0);
  EXPECT_EQ(updates->lastChecked.get(), 1'700'000'100.0);
  updates->setAutomaticallyChecks(false);
  EXPECT_FALSE(updates->automaticallyChecks.get());

  updates->issue.set("an old failure");
  updates->checkForUpdates();
  EXPECT_EQ(updates->issue.get(), std::nullopt);
  // From here the controller drops the request before it reaches the updater, so the log below
  // holds one "check" for three calls: the first came before start, the third after this line. The
  // early "automatic off" was likewise dropped, not kept for later.
  updater_->can.set(false);
  updates->checkForUpdates();
  EXPECT_EQ(updater_->calls, (std::vector<std::string>{"start", "automatic off", "check"}));
}

TEST_F(AppUpdatesTest, AFailedStartSaysWhyAndLeavesEveryCheckDisabled) {
  // Unsupported here (no feed, a package's copy): updated elsewhere, no failure to show.
  // Anything else: the failure, as an issue.
  struct Case {
    int status;
    bool elsewhere;
    std::optional<std::string> issue;
  };
  // Both cases fail with the same text, so the status alone decides between a quiet "updated
  // elsewhere" and an issue, which puts "Updates are unavailable: " before the updater's text.
  const Case cases[] = {
      {kessa::KessaFailure::kUnsupported, true, std::nullopt},
      {kessa::KessaFailure::kInternal, false, "Updates are unavailable: the feed broke."},
  };
  for (const Case& c : cases) {
    // The fixture's counter runs on across the loop; without the reset the second case would count
    // 2.
    made = 0;
    startFailure = "the feed broke.";
    const auto updates = std::make_unique<AppUpdates>(
        settings, AppInfo{}, [this, status = c.status](UpdaterDelegate&) {
          ++made;
          auto updater = std::make_unique<ScriptedUpdater>();
          updater->startFailure = startFailure;
          updater->startFailureStatus = status;
          updater_ = updater.get();
          return updater;
        });
    updates->start();
    EXPECT_EQ(updates->updatedElsewhere.get(), c.elsewhere) << c.status;
    EXPECT_EQ(updates->issue.get(), c.issue) << c.status;
    EXPECT_FALSE(updates->canCheck.get());
    updates->checkForUpdates();
    // A failed start is final: starting again neither builds a new updater nor retries the old
    // one.
    updates->start();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(updater_->calls, std::vector<std::string>{"start"});
  }
}

TEST_F(AppUpdatesTest, OnlyTheUpdatersNoUpdateAbortLeavesNoIssue) {
  struct Case {
    UpdateError error;
    std::optional<std::string> issue;
  };
  // Domain and code must both match for silence: the second case shares only the code, the third
  // only the domain.
  const std::vector<Case> cases = {
      {{UpdateError::kUpdaterDomain, UpdateError::kNoUpdateFound, "You are up to date."},
       std::nullopt},
      {{"another.domain", UpdateError::kNoUpdateFound, "Nothing here."},
       "Could not check or install the update. Nothing here."},
      {{UpdateError::kUpdaterDomain, 1002, "The update feed is not signed."},
       "Could not check or install the update. The update feed is not signed."},
  };
  const auto updates = makeUpdates();
  for (const Case& c : cases) {
    // Set beforehand so that the silent case proves the abort clears an older issue, not just that
    // it adds none.
    updates->issue.set("earlier");
    updates->didAbort(c.error);
    EXPECT_EQ(updates->issue.get(), c.issue) << c.error.domain << " " << c.error.code;
  }
}

TEST_F(AppUpdatesTest, RemindLaterHidesTheReminderForExactlyFourHours) {
  const auto updates = makeUpdates();
  const double t = clock.wallSeconds();
  EXPECT_FALSE(updates->shouldShowReminder(t));
  updates->remindLater(t);  // nothing offered: nothing stored
  EXPECT_EQ(settings.get<std::string>(AppUpdates::kDeferredBuildKey), std::nullopt);
  EXPECT_EQ(updates->deferredUntil.get(), std::nullopt);

  updates->issue.set("earlier");
  updates->willShowUpdate({"2040", "2.2"});
  EXPECT_EQ(updates->available.get(), (AppUpdates::Release{"2040", "2.2"}));
  EXPECT_EQ(updates->issue.get(), std::nullopt);
  EXPECT_TRUE(updates->shouldShowReminder(t));
  updates->remindLater(t);
  // Four hours are 4 × 3600 = 14,400 seconds. The last second before the end still hides the
  // reminder, and the end itself already shows it.
  EXPECT_FALSE(updates->shouldShowReminder(t + 14'399));
  EXPECT_TRUE(updates->shouldShowReminder(t + 14'400));

  // Ending the session withdraws the offer, so the reminder stays away even at a time when the
  // deferral has run out.
  updates->didFinishUpdateSession();
  EXPECT_EQ(updates->available.get(), std::nullopt);
  EXPECT_FALSE(updates->shouldShowReminder(t + 14'400));
}

TEST_F(AppUpdatesTest, TheDeferredBuildStaysDeferredAfterARestartAndANewerOneShowsAtOnce) {
  const double t = clock.wallSeconds();
  {
    // Only the controller ends with this block. The fixture's store stays open, so the reopened
    // one finds the deferral only if it was written to the file without waiting for the store to
    // close.
    const auto updates = makeUpdates();
    updates->received("2040", "2.2");
    updates->remindLater(t);
  }
  // The next run: its own store read from the file, and no deferral until the build is offered.
  SettingsStore reopened(home / "config");
  AppUpdates updates(reopened, AppInfo{});
  EXPECT_EQ(updates.deferredUntil.get(), std::nullopt);
  updates.received("2040", "2.2");
  EXPECT_EQ(updates.deferredUntil.get(), t + 14'400);
  EXPECT_FALSE(updates.shouldShowReminder(t + 60));
  EXPECT_TRUE(updates.shouldShowReminder(t + 14'400));

  // The stored deferral belongs to 2040, so it does not apply to this build and the reminder shows
  // at t + 60, well before t + 14,400.
  updates.received("2041", "2.3");
  EXPECT_EQ(updates.deferredUntil.get(), std::nullopt);
  EXPECT_TRUE(updates.shouldShowReminder(t + 60));
  // The stored deferral is kept: the deferred build offered again is still hidden.
  updates.received("2040", "2.2");
  EXPECT_FALSE(updates.shouldShowReminder(t + 60));
}

TEST_F(AppUpdatesTest, TheInstalledVersionComesFromTheBuildFactsOrIsDevelopment) {
  EXPECT_EQ(makeUpdates("2.1")->installedVersion(), "2.1");
  EXPECT_EQ(makeUpdates(std::nullopt)->installedVersion(), "Development");
}

TEST_F(AppUpdatesTest, ABuildWithoutAnUpdaterIsUpdatedElsewhere) {
  // With no factory there is nothing to build, and start() ends in the same state as an
  // unsupported updater: updated elsewhere, with no issue.
  AppUpdates updates(settings, AppInfo{});
  updates.start();
  EXPECT_TRUE(updates.updatedElsewhere.get());
  EXPECT_EQ(updates.issue.get(), std::nullopt);
  EXPECT_FALSE(updates.hasUpdaterForTesting());
}

}  // namespace
}  // namespace varnex
