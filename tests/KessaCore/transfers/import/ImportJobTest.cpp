/*
 * Checks the values that describe an import to the user: a job with its state and progress, the
 * upload activity added on top, the summary over all jobs, and the transfer rate. These are plain
 * calculations on values, so the tests need no queue, service or clock. Saved progress counts
 * finished work, and the activity of the current request is added to it just for the job it names
 * and while that job uploads. The summary builds on that sum. Most cases sit at the edges: past a
 * total, below zero, or at zero.
 */
#include <gtest/gtest.h>

#include <vector>

#include "KessaCore/transfers/import/ImportJob.h"
#include "KessaCore/transfers/import/ImportRate.h"
#include "KessaCore/transfers/import/ImportSummary.h"
#include "KessaCore/transfers/import/ImportUploadActivity.h"

namespace kessa {
namespace {

using State = ImportJob::State;

// Gives a fresh id each time, so activity made for one job doesn't match another. Progress fields
// that are not set here keep their defaults.
ImportJob job(State state, std::int64_t bytes, std::int64_t total, bool prepared = true,
              std::int64_t rate = 0) {
  ImportJob made;
  made.id = Uuid::random();
  made.name = "Photos";
  made.drive = "drive";
  made.destination = "/";
  made.state = state;
  made.progress = ImportProgress{.bytes = bytes, .totalBytes = total, .prepared = prepared};
  made.bytesPerSecond = rate;
  return made;
}

// Failed and paused jobs are not finished, as they can be taken up again. A waiting job can be
// paused, but one that is already pausing or cancelling cannot.
TEST(ImportJobTest, StatesSayWhetherFinishedAndPausable) {
  struct Case {
    State state;
    const char* text;
    bool finished;
    bool canPause;
  };
  const std::vector<Case> cases = {
      {State::queued, "queued", false, true},          {State::preparing, "preparing", false, true},
      {State::uploading, "uploading", false, true},    {State::pausing, "pausing", false, false},
      {State::paused, "paused", false, false},         {State::waiting, "waiting", false, true},
      {State::cancelling, "cancelling", false, false}, {State::failed, "failed", false, false},
      {State::complete, "complete", true, false},      {State::cancelled, "cancelled", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ImportJob made = job(c.state, 0, 0);
    EXPECT_EQ(made.finished(), c.finished);
    EXPECT_EQ(made.canPause(), c.canPause);
    EXPECT_EQ(ImportJob::text(c.state), c.text);
    // Reads the name back, so the table checks both directions of the mapping, which the saved
    // JSON relies on.
    EXPECT_EQ(ImportJob::stateNamed(c.text), c.state);
  }
  EXPECT_EQ(ImportJob::stateNamed("done"), std::nullopt);
}

// `error` and `retry` may be missing, but the other fields removed here may not, not even a flag.
// An unknown state is refused and not replaced by a default.
TEST(ImportJobTest, JsonLeavesOutAbsentOptionalsAndRefusesMissingOrUnknown) {
  ImportJob made = job(State::waiting, 5, 10);
  Json written = made.toJson();
  EXPECT_FALSE(written.contains("error"));
  EXPECT_FALSE(written.contains("retry"));
  EXPECT_EQ(ImportJob::fromJson(written), made);

  made.error = "Offline.";
  made.retry = ImportRetryState();
  made.retry->attempt = 2;
  made.retry->nextAttempt = Date{100};
  EXPECT_EQ(ImportJob::fromJson(json::parse(json::write(made.toJson()))), made);

  Json missing = written;
  missing.erase("cancellationRequested");
  EXPECT_THROW(ImportJob::fromJson(missing), DecodingError);
  Json unknown = written;
  unknown["state"] = "done";
  EXPECT_THROW(ImportJob::fromJson(unknown), DecodingError);
  Json shortProgress = written;
  // The same strictness holds one level down, inside the progress object.
  shortProgress["progress"].erase("currentName");
  EXPECT_THROW(ImportJob::fromJson(shortProgress), DecodingError);
}

// With all 10 of 10 bytes sent the result stops at 0.99; 1.0 is kept for the `complete` flag. A
// total of zero gives 0.0 and avoids a division by zero.
TEST(ImportJobTest, FractionNeverShowsAnUnfinishedImportDone) {
  EXPECT_EQ((ImportProgress{.complete = true}).fraction(), 1.0);
  EXPECT_EQ((ImportProgress{.bytes = 5}).fraction(), 0.0);
  EXPECT_EQ((ImportProgress{.bytes = 10, .totalBytes = 10}).fraction(), 0.99);
  EXPECT_EQ((ImportProgress{.bytes = 1, .totalBytes = 4}).fraction(), 0.25);
}

TEST(ImportJobTest, ActivityCountsTheBodyInFlightOnlyForItsUploadingJob) {
  const ImportJob uploading = job(State::uploading, 40, 100);
  // The body is 1000 bytes long, far more than the `sent` values used, so these activities still
  // count as sending.
  const auto sending = [&](std::int64_t sent, const Uuid& id) {
    return ImportUploadActivity{.jobID = id,
                                .activity = ImportSending{clampedBodyProgress(sent, 1000)}};
  };
  // 40 saved bytes and 30 in flight.
  EXPECT_EQ(sending(30, uploading.id).bytes(uploading), 70);
  EXPECT_EQ(sending(90, uploading.id).bytes(uploading), 100);  // never past the total
  EXPECT_EQ(sending(30, Uuid::random()).bytes(uploading), 40);
  // A job that left the uploading state keeps its 40 saved bytes, even if a late activity still
  // names it.
  for (State other : {State::paused, State::waiting, State::queued}) {
    ImportJob held = uploading;
    held.state = other;
    EXPECT_EQ(sending(30, held.id).bytes(held), 40);
  }
  // Saved bytes may already exceed the total, here 120 of 100. The cap then adds nothing, but it
  // must not take the number back to 100 either.
  ImportJob over = job(State::uploading, 120, 100);
  EXPECT_EQ(sending(30, over.id).bytes(over), 120);
  EXPECT_EQ(
      (ImportUploadActivity{.jobID = uploading.id, .activity = ImportReading{}}).bytes(uploading),
      40);
  // (40 + 10) / 100, so the fraction includes the bytes in flight.
  EXPECT_DOUBLE_EQ(sending(10, uploading.id).fraction(uploading), 0.5);

  // Saving is true in two cases: when it is the stated activity, and when the body is fully sent,
  // 7 of 7, and the reply is still due.
  EXPECT_TRUE((ImportUploadActivity{.jobID = uploading.id, .activity = ImportSaving{}}).saving());
  EXPECT_TRUE((ImportUploadActivity{.jobID = uploading.id,
                                    .activity = ImportSending{clampedBodyProgress(7, 7)}})
                  .saving());
  EXPECT_FALSE(sending(3, uploading.id).saving());
}

// The total is raised to at least zero and `sent` is kept between zero and it: 50 of 10 becomes 10
// of 10, and -3 of -1 becomes 0 of 0. An empty body doesn't count as awaiting its receipt,
// although nothing of it is left to send.
TEST(ImportJobTest, BodyProgressIsClamped) {
  const UploadBodyProgress over = clampedBodyProgress(50, 10);
  EXPECT_EQ(over.sent, 10);
  EXPECT_EQ(over.total, 10);
  const UploadBodyProgress negative = clampedBodyProgress(-3, -1);
  EXPECT_EQ(negative.sent, 0);
  EXPECT_EQ(negative.total, 0);
  EXPECT_FALSE(awaitingReceipt(negative));
  EXPECT_TRUE(awaitingReceipt(over));
}

TEST(ImportJobTest, SummaryCountsActiveJobsAndOnlyCountsTheOthers) {
  EXPECT_EQ(ImportSummary::of({}, std::nullopt).activeCount, 0);
  EXPECT_TRUE(ImportSummary::of({}, std::nullopt).prepared);

  // None of these four jobs is active, so their bytes stay out of the sums. The paused one is not
  // prepared, yet the summary is, since that too looks at active jobs alone.
  const ImportSummary idle =
      ImportSummary::of({job(State::paused, 5, 10, false), job(State::failed, 1, 2),
                         job(State::complete, 9, 9), job(State::cancelled, 1, 9)},
                        std::nullopt);
  EXPECT_EQ(idle.pausedCount, 1);
  EXPECT_EQ(idle.failedCount, 1);
  EXPECT_EQ(idle.activeCount, 0);
  EXPECT_EQ(idle.bytes, 0);
  EXPECT_EQ(idle.totalBytes, 0);
  EXPECT_EQ(idle.bytesPerSecond, 0);
  EXPECT_TRUE(idle.prepared);

  // The active jobs are the uploading and the queued one. Bytes are 10 saved plus 5 in flight, the
  // rate is 7 + 3, and the unprepared queued job makes the whole summary unprepared. The paused
  // job's 50 bytes are left out.
  const ImportJob uploading = job(State::uploading, 10, 100, true, 7);
  const ImportSummary busy = ImportSummary::of(
      {uploading, job(State::queued, 0, 0, false, 3), job(State::paused, 50, 50)},
      ImportUploadActivity{.jobID = uploading.id,
                           .activity = ImportSending{clampedBodyProgress(5, 20)}});
  EXPECT_EQ(busy.activeCount, 2);
  EXPECT_EQ(busy.bytes, 15);
  EXPECT_EQ(busy.totalBytes, 100);
  EXPECT_EQ(busy.bytesPerSecond, 10);
  EXPECT_FALSE(busy.prepared);
}

TEST(ImportJobTest, RateDividesByAtLeastATenthOfASecond) {
  const ImportRate rate{.started = 100, .initialBytes = 1000};
  // 100 bytes in 0.05 seconds would give 2000 per second. With the time raised to 0.1 the result
  // is 1000, which tames the first moments of an upload.
  EXPECT_EQ(rate.value(1100, 100.05), 1000);
  // Fewer bytes than at the start give 0 and not a negative rate.
  EXPECT_EQ(rate.value(500, 110), 0);
  // 2000 bytes over 2 seconds; the bytes present at the start don't count.
  EXPECT_EQ(rate.value(3000, 102), 1000);
}

}  // namespace
}  // namespace kessa
