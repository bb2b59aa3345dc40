// The replay worker's waits on a stepped clock, a busy writer lock at construction, shared
// starts, and the app's side of the retry hand-off.
#include <gtest/gtest.h>

#include <future>

#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalRetryRequest.h"
#include "tests/KessaCore/drive/JournalDriveFixture.h"
#include "tests/support/ManualClock.h"

namespace kessa {
namespace {

using testing::eventually;
using testing::Fault;
using testing::FaultPlan;
using testing::JournalDriveFixture;
using Phase = JournalDrive::Phase;

class JournalDriveWorkerTest : public JournalDriveFixture {
 protected:
  JournalDrive::Options stepped() {
    auto settings = options();
    settings.clock = &stepped_;
    return settings;
  }
  Phase phase() { return drive_->status().phase; }

  testing::ManualClock stepped_{testing::ManualClock::Sleeps::untilAdvanced};
};

TEST_F(JournalDriveWorkerTest, AFarRetryTimeIsSleptInMinuteStepsAndALostPathEndsTheSleep) {
  JournalDrive& drive = started(stepped());
  drive.list(drive.entryAt("/").inode);
  ASSERT_TRUE(eventually([&] { return phase() == Phase::ready; }, 10));
  service().inject(FaultPlan::procedure("create"),
                   Fault::error(503, "Busy.").withRetryAfter("600"));
  drive.create("/later", false);
  ASSERT_TRUE(eventually([&] { return stepped_.sleepers() == 1; }, 10)) << "the worker never slept";
  const auto waiting = drive.status();
  EXPECT_EQ(waiting.phase, Phase::waiting);
  ASSERT_TRUE(waiting.nextAttempt);
  EXPECT_NEAR(*waiting.nextAttempt, stepped_.wallSeconds() + 600, 1);
  EXPECT_FALSE(waiting.remotelyCommitted());

  // A minute later it steps once more; the journal keeps it waiting and sends nothing.
  const std::size_t sent = calls("create");
  stepped_.advance(JournalDrive::kLongestSleep);
  ASSERT_TRUE(
      eventually([&] { return stepped_.sleepers() == 1 && phase() == Phase::waiting; }, 10));
  EXPECT_EQ(calls("create"), sent);

  drive.setNetworkAvailable(false);
  ASSERT_TRUE(eventually([&] { return stepped_.sleepers() == 0; }, 10)) << "the sleep went on";
  EXPECT_EQ(phase(), Phase::offline);
  EXPECT_EQ(drive.status().nextAttempt, waiting.nextAttempt);

  drive.setNetworkAvailable(true);
  ASSERT_TRUE(eventually([&] { return stepped_.sleepers() == 1; }, 10)) << "no new worker";
  stepped_.advance(600);
  ASSERT_TRUE(eventually([&] { return phase() == Phase::ready; }, 10)) << "never uploaded";
  EXPECT_EQ(drive.status().pending, 0);
}

TEST_F(JournalDriveWorkerTest, ABusyWriterLockIsWaitedForBriefly) {
  auto holder = JournalDatabase::openWriter(folder());
  auto settings = options();
  // The manual clock's sleeps pass at once: the whole grace period runs out without waiting.
  EXPECT_KESSA_FAILURE(open(std::move(settings)), KessaFailure::kConflict, JournalDatabase::kInUse);

  // On a clock that moves only when told, the open is seen waiting inside the grace period; a
  // lock given up meanwhile is taken at the next try.
  auto opening = std::async(std::launch::async, [&] { open(stepped()); });
  EXPECT_TRUE(eventually([&] { return stepped_.sleepers() == 1; }, 10)) << "the open never waited";
  holder.reset();
  stepped_.advance(JournalDrive::kWriterBusySeconds / 2);
  EXPECT_NO_THROW(opening.get());
}

TEST_F(JournalDriveWorkerTest, ConcurrentStartsShareOneRootProcedure) {
  JournalDrive& drive = open(options());
  const auto gate = hold(FaultPlan::procedure("stat"));
  auto first = std::async(std::launch::async, [&] { return drive.start(); });
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }, 10));
  auto second = std::async(std::launch::async, [&] { return drive.start(); });
  EXPECT_TRUE(eventually([&] { return drive.waitingForStartForTesting() == 2; }, 10));
  gate->open();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(calls("stat"), 1u);
}

TEST_F(JournalDriveWorkerTest, TheAppAsksForARetryOnlyOfTheBlockedHead) {
  JournalDrive& drive = started(options());
  drive.list(drive.entryAt("/").inode);
  const std::string identity = client_->journalIdentity(driveId_);
  // Nothing is blocked: the queue changed under the app.
  EXPECT_KESSA_FAILURE(JournalRetryRequest::save(folder(), identity, driveId_, Uuid::random()),
                       KessaFailure::kConflict, JournalRetryRequest::kQueueChanged);
  EXPECT_FALSE(std::filesystem::exists(folder() / JournalRetryRequest::kFileName));
  EXPECT_ANY_THROW(
      JournalRetryRequest::save(folder(), std::string(64, 'f'), driveId_, Uuid::random()));
}

}  // namespace
}  // namespace kessa
