// The user's controls over imports and the queue's removal of finished jobs. A control never
// waits: it changes the job in the list (writing the archive first), interrupts the job's source
// work where the job must stop, and starts the run loop, which does the rest.
#include <algorithm>

#include "KessaCore/transfers/import/ImportFailureText.h"
#include "KessaCore/transfers/import/ImportQueue.h"
#include "platform/Cancelled.h"

namespace kessa {

using State = ImportJob::State;

void ImportQueue::pause(const Uuid& id) {
  {
    MutexLock lock(mutex_);
    if (quitting_) return;
    const auto index = indexOf(id);
    if (!index || !jobs_[*index].canPause()) return;
    ImportJob copy = jobs_[*index];
    copy.state = inFlight_ == id || preparations_.contains(id) ? State::pausing : State::paused;
    copy.bytesPerSecond = 0;
    // A later run is measured from its own start.
    rates_.erase(id);
    if (changeIntent(copy, *index)) {
      interruptSource(id);
      start();
    }
  }
  deliver();
}

void ImportQueue::resume(const Uuid& id) {
  {
    MutexLock lock(mutex_);
    if (quitting_) {
      tellError("Reconnect your account to resume saved imports.");
    } else if (const auto index = indexOf(id); index && (jobs_[*index].state == State::paused ||
                                                         jobs_[*index].state == State::failed)) {
      // The retry plan stays: its not-before time still holds the loop.
      ImportJob copy = jobs_[*index];
      copy.state = copy.cancellationRequested ? State::cancelling : State::queued;
      copy.error.reset();
      if (changeIntent(copy, *index)) start();
    }
  }
  deliver();
}

void ImportQueue::cancel(const Uuid& id) {
  {
    MutexLock lock(mutex_);
    if (quitting_) {
      tellError("Reconnect your account to cancel saved imports.");
    } else if (const auto index = indexOf(id); index && !jobs_[*index].finished()) {
      ImportJob copy = jobs_[*index];
      copy.cancellationRequested = true;
      copy.state = State::cancelling;
      copy.bytesPerSecond = 0;
      copy.error.reset();
      // A cancel is not held by the retry plan of the upload it ends, nor by the cooldown
      // that plan set.
      if (copy.retry && cooldown_ == copy.retry->nextAttempt) cooldown_.reset();
      copy.retry.reset();
      if (changeIntent(copy, *index)) {
        interruptSource(id);
        start();
      }
    }
  }
  deliver();
}

void ImportQueue::cancelAll() {
  std::vector<Uuid> ids;
  {
    MutexLock lock(mutex_);
    for (const ImportJob& job : jobs_) {
      if (!job.finished()) ids.push_back(job.id);
    }
  }
  for (const Uuid& id : ids) cancel(id);
}

void ImportQueue::clearFinished() {
  {
    MutexLock lock(mutex_);
    if (quitting_) return;
    std::vector<Uuid> finished;
    for (const ImportJob& job : jobs_) {
      if (job.finished()) finished.push_back(job.id);
    }
    bool removed = true;
    if (archive_) {
      try {
        archive_->remove(finished);
      } catch (...) {
        tellError(importFailureText(std::current_exception()));
        removed = false;
      }
    }
    if (removed) {
      for (const Uuid& id : finished) {
        if (const auto dismissal = dismissals_.find(id); dismissal != dismissals_.end()) {
          dismissal->second.request_stop();
          dismissals_.erase(dismissal);
        }
      }
      std::erase_if(jobs_, [](const ImportJob& job) { return job.finished(); });
      jobsChanged();
    }
  }
  deliver();
}

void ImportQueue::dismissWhenFinished(const Uuid& id) {
  if (ending_) return;
  if (const auto earlier = dismissals_.find(id); earlier != dismissals_.end()) {
    earlier->second.request_stop();
  }
  dismissals_[id] = tasks_.start([this, id](std::stop_token stop) { dismiss(id, stop); });
}

void ImportQueue::dismiss(const Uuid& id, std::stop_token stop) {
  try {
    clock_.sleepFor(kDismissalDelay, stop);
  } catch (const Cancelled&) {
    return;
  }
  {
    MutexLock lock(mutex_);
    // Cancelled, or replaced by a later dismissal, just before it took the lock.
    if (stop.stop_requested()) return;
    const auto index = indexOf(id);
    if (index && jobs_[*index].finished()) {
      bool removed = true;
      if (archive_) {
        try {
          archive_->remove({id});
        } catch (...) {
          tellError(importFailureText(std::current_exception()));
          removed = false;
        }
      }
      if (removed) {
        std::erase_if(jobs_, [&](const ImportJob& job) { return job.id == id && job.finished(); });
        jobsChanged();
      }
    }
    dismissals_.erase(id);
  }
  deliver();
}

}  // namespace kessa
