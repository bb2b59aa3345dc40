/*
 * Turns the queue's jobs into the words and numbers of the import panel. The header functions
 * count the jobs through ImportSummary, then test their cases in order of precedence, so the first
 * match decides the text. The row functions work from one job's state, refined by the upload
 * activity where there is one. Nothing is remembered between calls, so header and rows agree only
 * if the caller passes them the same jobs and activity.
 */
#include "VarnexKessa/panels/ImportQueueTexts.h"

#include <algorithm>
#include <variant>

#include "KessaCore/transfers/import/ImportSummary.h"
#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/app/DateText.h"

namespace varnex {

using kessa::ImportJob;
using State = ImportJob::State;

namespace {

std::string bytes(std::int64_t count) { return ByteCountText::of(count); }

// The pointers lead into the caller's vector and keep its order. They are valid only while that
// vector lives and is not changed.
std::vector<const ImportJob*> unfinished(const std::vector<ImportJob>& jobs) {
  std::vector<const ImportJob*> pending;
  for (const ImportJob& job : jobs)
    if (!job.finished()) pending.push_back(&job);
  return pending;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new Button lacks a case. The last
// return only serves a value outside the enum.
const char* ImportQueueTexts::label(Button button) {
  switch (button) {
    case Button::pause:
      return kPause;
    case Button::resume:
      return kResume;
    case Button::retry:
      return kRetry;
    case Button::cancel:
      return kCancel;
  }
  return kCancel;
}

std::string ImportQueueTexts::title(const std::vector<ImportJob>& jobs, bool connectionAvailable) {
  const std::vector<const ImportJob*> pending = unfinished(jobs);
  const kessa::ImportSummary summary = kessa::ImportSummary::of(jobs, std::nullopt);
  const auto any = [&](auto test) { return std::any_of(pending.begin(), pending.end(), test); };
  const auto in = [](State state) {
    return [state](const ImportJob* job) { return job->state == state; };
  };
  // Tested before the paused case, so a failed job beside paused ones still asks for attention.
  // While any job counts as active, the failure is left out of the title.
  if (summary.activeCount == 0 && summary.failedCount >= 1) return kNeedsAttention;
  // The test for empty is needed because all_of is true of an empty list, which would call an idle
  // queue paused.
  if (!pending.empty() && std::all_of(pending.begin(), pending.end(), in(State::paused)))
    return kPaused;
  // Waiting is the title only if no other job is being prepared, uploaded or cancelled; queued
  // jobs do not prevent it. One waiting and three queued jobs read as waiting, and one more that
  // uploads turns the title to "Importing".
  if (any(in(State::waiting)) && !any(in(State::preparing)) && !any(in(State::uploading)) &&
      !any(in(State::cancelling)))
    return connectionAvailable ? kWaitingToRetry : kWaitingForConnection;
  if (!pending.empty()) return kImporting;
  return kImports;
}

std::string ImportQueueTexts::detail(const std::vector<ImportJob>& jobs, const Activity& activity) {
  const kessa::ImportSummary summary = kessa::ImportSummary::of(jobs, activity);
  // Only complete jobs are counted, not cancelled ones, and an empty queue gives "0 complete".
  if (unfinished(jobs).empty()) {
    const auto complete = std::count_if(jobs.begin(), jobs.end(), [](const ImportJob& job) {
      return job.state == State::complete;
    });
    return std::to_string(complete) + " complete";
  }
  // Two paused jobs and one failed give "2 paused · 1 need attention"; the separator is added only
  // when both parts are there.
  if (summary.activeCount == 0) {
    std::string text;
    if (summary.pausedCount >= 1) text = std::to_string(summary.pausedCount) + " paused";
    if (summary.failedCount >= 1) {
      if (!text.empty()) text += " \u00b7 ";
      text += std::to_string(summary.failedCount) + " need attention";
    }
    return text;
  }
  if (!summary.prepared) {
    return "Preparing " + std::to_string(summary.activeCount) +
           (summary.activeCount == 1 ? " item" : " items") + "\u2026";
  }
  // Saving takes the place of the speed, and a speed below one byte per second is left out.
  std::string text = bytes(summary.bytes) + " of " + bytes(summary.totalBytes);
  if (activity && activity->saving())
    text += " \u00b7 Saving\u2026";
  else if (summary.bytesPerSecond >= 1)
    text += " \u00b7 " + bytes(summary.bytesPerSecond) + "/s";
  return text;
}

std::string ImportQueueTexts::status(const ImportJob& job, const Activity& activity,
                                     bool connectionAvailable, const Where& where) {
  static constexpr const char* kSaving = "Saving to your Kessa\u2026";
  const kessa::ImportProgress& progress = job.progress;
  switch (job.state) {
    case State::queued:
      return "Queued";
    case State::preparing:
      return "Preparing\u2026";
    case State::uploading:
      // The activity describes a single job, so an uploading job with another id falls through to
      // the text worked out from its own progress.
      if (activity && activity->jobID == job.id) {
        if (std::holds_alternative<kessa::ImportReading>(activity->activity))
          return "Reading file\u2026";
        if (activity->saving()) return kSaving;
        return "Sending " + bytes(activity->bytes(job)) + " of " + bytes(progress.totalBytes);
      }
      // With every byte counted, only the saving is left; otherwise the job is between two parts.
      return progress.bytes == progress.totalBytes ? kSaving : "Preparing next part\u2026";
    case State::pausing:
      return "Pausing after current request\u2026";
    case State::paused:
      return "Paused \u00b7 " + bytes(progress.bytes) + " saved";
    case State::waiting: {
      if (!connectionAvailable)
        return "Waiting for connection \u00b7 " + bytes(progress.bytes) + " saved";
      // A waiting job may be one already cancelled, whose cleanup is what will be tried again.
      const std::string prefix = job.cancellationRequested ? "Cleanup will retry" : "Will retry";
      if (!job.retry) return prefix + " shortly";
      return prefix + " at " +
             DateText::timeOfDay(job.retry->nextAttempt.unixSeconds(), where.locale,
                                 where.timeZone);
    }
    case State::cancelling:
      return "Removing unfinished import\u2026";
    case State::failed:
      return "Stopped \u00b7 " + bytes(progress.bytes) + " saved";
    case State::complete:
      return "Complete \u00b7 " + bytes(progress.totalBytes);
    case State::cancelled:
      return "Cancelled";
  }
  return {};
}

// Completion is tested first, so a complete job with no bytes still fills its bar. A total below 1
// returns before the division. With 999 of 1000 bytes done the result is 0.99, not 0.999, and it
// stays there at 1000 of 1000 until the job is complete.
double ImportQueueTexts::fraction(const ImportJob& job, const Activity& activity) {
  if (job.progress.complete) return 1;
  if (job.progress.totalBytes < 1) return 0;
  const std::int64_t done = activity ? activity->bytes(job) : job.progress.bytes;
  return std::min(0.99, static_cast<double>(done) / static_cast<double>(job.progress.totalBytes));
}

std::vector<ImportQueueTexts::Button> ImportQueueTexts::buttons(const ImportJob& job) {
  std::vector<Button> shown;
  if (job.canPause()) shown.push_back(Button::pause);
  if (job.state == State::paused) shown.push_back(Button::resume);
  if (job.state == State::failed) shown.push_back(Button::retry);
  // Cancel can stand beside any of the buttons above, but it is withheld once the job is being
  // cancelled.
  if (!job.finished() && job.state != State::cancelling) shown.push_back(Button::cancel);
  return shown;
}

}  // namespace varnex
