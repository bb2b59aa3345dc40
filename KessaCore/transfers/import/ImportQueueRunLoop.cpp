// The queue's run loop: one worker picks one job, runs one step (or the cancel) of its transfer
// with the queue's lock dropped, folds the outcome into the job and stores it, and goes on until
// no job can take a step. Beside it at most two scans run. A transient failure parks its job as
// waiting with a retry plan and holds the whole queue until a cooldown date; a wake task
// restarts the worker then.
#include <algorithm>
#include <limits>
#include <utility>

#include "KessaCore/network/ImportRetryPolicy.h"
#include "KessaCore/transfers/import/ImportFailureText.h"
#include "KessaCore/transfers/import/ImportQueue.h"
#include "platform/Cancelled.h"

namespace kessa {
namespace {

using State = ImportJob::State;

// A scan fills a slot until prepared() erases its entry in preparations_.
constexpr std::size_t kPreparations = 2;
constexpr double kShortestWake = 0.05;

// An exception_ptr can only be examined by rethrowing it. The pointer must not be null, which
// holds here because callers pass one taken in a catch block.
bool isCancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

// An empty result means the failure is permanent, and stepFailed() then fails the job or parks it
// as paused. Anything thrown that is not a std::exception ends up there too.
std::optional<ImportRetryState> retryAfter(const std::exception_ptr& failure, std::int64_t attempt,
                                           Date now, RandomSource& random) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return ImportRetryPolicy::next(error, attempt, now, random);
  } catch (...) {
    return std::nullopt;
  }
}

// One answer with a huge Retry-After must not freeze every import, cancelling included.
ImportRetryState capped(ImportRetryState retry, Date now) {
  // Both dates need the cap, since notBefore holds the loop through nextRequestDate() and
  // nextAttempt becomes the cooldown. With now at 1000 the latest date is 4600, so a nextAttempt
  // of 10000 becomes 4600 and one of 1200 stays.
  const Date latest = now.adding(ImportQueue::kLongestHold);
  if (retry.notBefore && !(*retry.notBefore <= latest)) retry.notBefore = latest;
  if (!(retry.nextAttempt <= latest)) retry.nextAttempt = latest;
  return retry;
}

}  // namespace

// Gives the ids in list order, as a copy, so callers may change jobs_ while they walk it. Paused,
// failed and finished jobs are left out.
std::vector<Uuid> ImportQueue::runnable() const {
  std::vector<Uuid> ids;
  for (const ImportJob& job : jobs_) {
    // These jobs still have a task of their own at work, and the worker must not step them beside
    // it.
    if (initializing_.contains(job.id) || preparations_.contains(job.id)) continue;
    switch (job.state) {
      case State::queued:
      case State::preparing:
      case State::uploading:
      case State::pausing:
      case State::waiting:
      case State::cancelling:
        ids.push_back(job.id);
        break;
      default:
        break;
    }
  }
  return ids;
}

// Tells the jobs the worker can take now from those that need a scan first. Cancelling or pausing
// needs no scan.
bool ImportQueue::stepCandidate(const ImportJob& job) const {
  return job.progress.prepared || job.cancellationRequested || job.state == State::pausing;
}

Date ImportQueue::nextRequestDate() const {
  // Minus infinity lets the comparison with now() pass when nothing holds the queue. With a
  // cooldown at 100 and an active job's notBefore at 130, the result is 130.
  Date latest{-std::numeric_limits<double>::infinity()};
  if (cooldown_) latest = *cooldown_;
  for (const ImportJob& job : jobs_) {
    // Only jobs that may run hold the queue: a paused or failed job's plan waits for its resume.
    if (!job.active()) continue;
    if (job.retry && job.retry->notBefore && *job.retry->notBefore > latest) {
      latest = *job.retry->notBefore;
    }
  }
  return latest;
}

// The lock is held throughout except while the transfer works. Jobs can be changed, moved or
// removed in that gap, so the outcome is folded in by id and not by an index or reference from
// before it.
void ImportQueue::run(std::stop_token stop) {
  MutexLock lock(mutex_);
  while (!quitting_ && !stop.stop_requested()) {
    // Checked on each pass, so a cooldown set by the step just made stops the loop before another
    // request goes out.
    if (!runnable().empty() && (!connectionAvailable_ || nextRequestDate() > now())) {
      holdReadyJobs();
      break;
    }
    startPreparations();

    std::optional<Uuid> chosen;
    for (const Uuid& id : runnable()) {
      const ImportJob& job = jobs_[*indexOf(id)];
      if (!stepCandidate(job)) continue;
      // The first candidate is only a fallback. With A uploading and B waiting on a retry plan, A
      // is taken first and then replaced by B.
      if (!chosen) chosen = id;
      // A job that waits for its retry goes first.
      if (job.state == State::waiting && job.retry) {
        chosen = id;
        break;
      }
    }
    // Scans may still be running at this point; prepared() starts the loop again when one ends.
    if (!chosen) break;
    const Uuid id = *chosen;
    const auto index = indexOf(id);
    if (!index) break;

    const auto found = transfers_.find(id);
    if (found == transfers_.end()) {
      ImportJob copy = jobs_[*index];
      copy.state = State::failed;
      copy.error = kUnrecoverable;
      changeIntent(copy, *index);
      continue;
    }
    // No step is in flight here, so the pause can take effect without another request.
    if (jobs_[*index].state == State::pausing) {
      ImportJob copy = jobs_[*index];
      copy.state = State::paused;
      changeIntent(copy, *index);
      continue;
    }

    ImportJob& entry = jobs_[*index];
    const bool cancelling = entry.cancellationRequested;
    if (!cancelling) {
      entry.state = State::uploading;
      // The rate outlives a single step, so speed is measured over the whole run. A pause or
      // failure erases it, and the next run then starts from the bytes already sent.
      if (!rates_.contains(id)) {
        rates_[id] =
            ImportRate{.started = clock_.uptimeSeconds(), .initialBytes = entry.progress.bytes};
      }
      jobsChanged();
    }
    // A copy, because the reference to the list entry may dangle once the lock is dropped.
    const ImportJob before = entry;
    const std::shared_ptr<ImportTransfer> transfer = found->second;
    // Kept alive for the transfer, which writes through it, whatever happens to the queue.
    const std::shared_ptr<ImportArchive> archive = archive_;
    const auto access = std::make_shared<ImportSourceAccess>();
    // Tells this step from earlier ones of the same job, so report() can drop activity that
    // arrives late.
    const Uuid attempt = Uuid::random();
    inFlight_ = id;
    inFlightSource_ = access;
    activityAttempt_ = attempt;
    activityTime_.reset();
    uploadActivity_.reset();
    // The step may take long, and the controls and report() need this lock meanwhile. deliver()
    // must also be called without it.
    lock.unlock();
    deliver();

    std::optional<ImportProgress> progress;
    std::exception_ptr failure;
    ImportProgress checkpoint;
    try {
      if (cancelling) {
        progress = transfer->cancel(stop);
      } else {
        progress = transfer->step(
            *access,
            [this, id, attempt](const ImportActivity& activity) {
              // The time is read before report() waits for the lock, so a report overtaken by a
              // newer one can be recognized.
              report(activity, id, attempt, clock_.monotonicSeconds());
            },
            stop);
      }
    } catch (...) {
      failure = std::current_exception();
      // A step can fail after making some progress; the snapshot becomes the job's stored
      // progress.
      checkpoint = transfer->snapshot();
    }

    lock.relock();
    if (progress) {
      stepped(id, before, *progress);
    } else {
      stepFailed(id, failure, checkpoint);
    }
    // Cleared under the same lock that folded the outcome, because pause() reads inFlight_ to
    // choose between pausing and paused.
    inFlight_.reset();
    inFlightSource_.reset();
    activityAttempt_.reset();
    uploadActivity_.reset();
  }
  // The worker is cleared under the lock hold in which the loop decided to end, so a control that
  // gets the lock next finds no worker.
  worker_.reset();
  scheduleWake();
  settled_.notify_all();
  lock.unlock();
  deliver();
}

// Any success lifts the hold for the whole queue: the cooldown and the failure count are cleared
// along with the job's own retry plan.
void ImportQueue::stepped(const Uuid& id, const ImportJob& chosen, const ImportProgress& progress) {
  activityAttempt_.reset();
  uploadActivity_.reset();
  const auto index = indexOf(id);
  if (!index) return;
  ImportJob& entry = jobs_[*index];
  entry.progress = progress;
  entry.retry.reset();
  entry.error.reset();
  cooldown_.reset();
  consecutiveFailures_ = 0;

  // The state as it is now, not as it was when the step began: the user may have paused or
  // cancelled meanwhile.
  const State was = entry.state;
  const auto rate = rates_.find(id);
  entry.bytesPerSecond = was == State::pausing || was == State::cancelling || rate == rates_.end()
                             ? 0
                             : rate->second.value(progress.bytes, clock_.uptimeSeconds());
  // A finished result wins over a pause or cancel asked for during the step, so a job published
  // while pausing ends complete.
  if (progress.complete) {
    entry.state = State::complete;
    entry.bytesPerSecond = 0;
  } else if (progress.cancelled) {
    entry.state = State::cancelled;
    entry.bytesPerSecond = 0;
  } else if (was == State::pausing || was == State::paused || quitting_) {
    entry.state = State::paused;
  } else if (entry.cancellationRequested) {
    entry.state = State::cancelling;
  } else if (was != State::failed) {
    entry.state = connectionAvailable_ ? State::uploading : State::waiting;
  }
  jobsChanged();

  if (archiveOpen()) {
    try {
      archive_->update(entry);
    } catch (...) {
      // Progress that cannot be saved counts as a failed step. Returning here keeps the job from
      // being released, dismissed or announced as published.
      stepFailed(id, std::current_exception(), progress);
      return;
    }
  }
  if (entry.state == State::complete || entry.state == State::cancelled) {
    const bool complete = entry.state == State::complete;
    release(id);
    dismissWhenFinished(id);
    if (complete && onPublish_) {
      calls_.push_back([handler = onPublish_, drive = chosen.drive] { handler(drive); });
    }
  }
}

void ImportQueue::stepFailed(const Uuid& id, std::exception_ptr failure,
                             const ImportProgress& checkpoint) {
  activityAttempt_.reset();
  uploadActivity_.reset();
  const auto index = indexOf(id);
  if (!index) return;
  ImportJob job = jobs_[*index];
  rates_.erase(id);
  job.progress = checkpoint;
  job.bytesPerSecond = 0;
  const bool pausing = job.state == State::pausing;

  if (quitting_) {
    job.state = State::paused;
    job.error.reset();
  } else if (isCancellation(failure) && (pausing || job.cancellationRequested)) {
    job.state = job.cancellationRequested ? State::cancelling : State::paused;
    job.error.reset();
  } else {
    job.error = importFailureText(failure);
    // Failures of different jobs in a row lengthen the same series. With two consecutive failures
    // and a job whose plan is at attempt 4, this is attempt 5.
    const std::int64_t attempt =
        1 + std::max<std::int64_t>({0, consecutiveFailures_, job.retry ? job.retry->attempt : 0});
    const Date date = now();
    if (const auto retry = retryAfter(failure, attempt, date, random_)) {
      job.retry = capped(*retry, date);
      consecutiveFailures_ = job.retry->attempt;
      cooldown_ = job.retry->nextAttempt;
      // A pausing job still keeps its retry plan and still sets the cooldown for the others; it
      // only does not go back in line.
      job.state = pausing || job.state == State::paused ? State::paused : State::waiting;
    } else {
      job.state = pausing ? State::paused : State::failed;
      job.retry.reset();
    }
  }
  changeIntent(job, *index);
}

// Marks the ready jobs as waiting when the loop is about to stop for a cooldown or a lost
// connection. Pausing jobs are left alone so the pause is not lost.
void ImportQueue::holdReadyJobs() {
  const std::size_t count = jobs_.size();
  for (std::size_t index = 0; index < count; ++index) {
    const State state = jobs_[index].state;
    if (state != State::queued && state != State::preparing && state != State::uploading &&
        state != State::cancelling) {
      continue;
    }
    // A cancelling job keeps its request: it is cancelled once the loop runs again.
    ImportJob copy = jobs_[index];
    copy.state = State::waiting;
    copy.bytesPerSecond = 0;
    changeIntent(copy, index);
  }
}

void ImportQueue::startPreparations() {
  for (const Uuid& id : runnable()) {
    if (preparations_.size() >= kPreparations) return;
    const auto index = indexOf(id);
    if (!index || stepCandidate(jobs_[*index])) continue;
    const auto found = transfers_.find(id);
    if (found == transfers_.end()) continue;
    jobs_[*index].state = State::preparing;
    jobsChanged();
    // The entry is stored while the lock is held, so the task's prepared() cannot erase it before
    // it exists, which would leave the slot taken for good. The captured pointers keep the
    // transfer and archive alive during the scan.
    preparations_[id] = tasks_.start(
        [this, id, transfer = found->second, archive = archive_](std::stop_token stop) {
          Outcome outcome;
          try {
            outcome.progress = transfer->prepare(stop);
          } catch (...) {
            outcome.failure = std::current_exception();
          }
          {
            MutexLock lock(mutex_);
            prepared(id, outcome);
            settled_.notify_all();
          }
          deliver();
        });
  }
}

// Folds a scan's result into the state the job has by now, since a pause, cancel or hold may have
// come during the scan.
void ImportQueue::prepared(const Uuid& id, const Outcome& outcome) {
  preparations_.erase(id);
  const auto index = indexOf(id);
  if (!index) return;
  ImportJob job = jobs_[*index];
  if (outcome.failure) {
    const bool cancelled = isCancellation(outcome.failure);
    if (cancelled && job.state == State::pausing) {
      job.state = State::paused;
    } else if (cancelled && job.cancellationRequested) {
      job.state = State::cancelling;
    } else if (quitting_) {
      job.state = State::paused;
      job.error.reset();
    } else {
      // A scan that failed is not tried again: the source needs the user.
      job.state = State::failed;
      job.error = importFailureText(outcome.failure);
    }
  } else {
    job.progress = *outcome.progress;
    if (job.state == State::pausing) {
      job.state = State::paused;
    } else if (job.cancellationRequested) {
      job.state = State::cancelling;
    } else if (job.state == State::preparing) {
      // Only a job still preparing goes back to queued; one that holdReadyJobs() set to waiting
      // stays so.
      job.state = State::queued;
    }
  }
  changeIntent(job, *index);
  // Needed after a failed scan too, because the freed slot may let another job's scan begin.
  start();
}

void ImportQueue::report(const ImportActivity& activity, const Uuid& job, const Uuid& attempt,
                         double time) {
  {
    MutexLock lock(mutex_);
    if (activityAttempt_ != attempt || inFlight_ != job) return;
    if (activityTime_ && !(*activityTime_ < time)) return;
    const auto index = indexOf(job);
    if (!index) return;
    ImportJob& entry = jobs_[*index];
    if (entry.state != State::uploading && entry.state != State::pausing) return;
    activityTime_ = time;
    uploadActivity_ = ImportUploadActivity{.jobID = job, .activity = activity};
    // A pausing job still shows its activity, but its speed stays at zero.
    if (entry.state == State::uploading) {
      const auto rate = rates_.find(job);
      entry.bytesPerSecond =
          rate == rates_.end()
              ? 0
              : rate->second.value(uploadActivity_->bytes(entry), clock_.uptimeSeconds());
    }
    jobsChanged();
  }
  deliver();
}

// Keeps at most one wake task, replacing the earlier one. Offline it sets none, as the returning
// connection starts the loop.
void ImportQueue::scheduleWake() {
  if (wake_) wake_->request_stop();
  wake_.reset();
  if (quitting_ || !connectionAvailable_) return;
  const std::vector<Uuid> ready = runnable();
  if (ready.empty()) return;
  // With both scan slots taken and nothing to step, a wake would find no work; the end of a scan
  // starts the loop instead.
  if (preparations_.size() >= kPreparations &&
      std::none_of(ready.begin(), ready.end(), [&](const Uuid& id) REQUIRES(mutex_) {
        return stepCandidate(jobs_[*indexOf(id)]);
      })) {
    return;
  }
  // A date already past, or minus infinity, gives 0.05 seconds, so the loop does not restart in a
  // tight circle. A hold of 7200 seconds wakes after 3600, finds the hold still on and schedules
  // again.
  const double delay =
      std::clamp(nextRequestDate().secondsSince(now()), kShortestWake, kLongestHold);
  wake_ = tasks_.start([this, delay](std::stop_token stop) {
    try {
      clock_.sleepFor(delay, stop);
    } catch (const Cancelled&) {
      return;
    }
    {
      MutexLock lock(mutex_);
      // Replaced or cancelled while it slept, or just before it took the lock.
      if (stop.stop_requested()) return;
      wake_.reset();
      start();
    }
    deliver();
  });
}

}  // namespace kessa
