// The replay worker of a journal drive and the two ways out of a blocked queue: retry() and the
// app's "retry.json".
#include <algorithm>
#include <thread>

#include "KessaCore/drive/JournalDrive.h"
#include "KessaCore/journal/JournalRetryRequest.h"
#include "platform/Cancelled.h"

namespace kessa {

void JournalDrive::wake() {
  ++wakeGeneration_;
  if (!usable() || available_ != true || worker_ || failure_) return;
  try {
    worker_ = Done::start(tasks_, [this](std::stop_token stop) {
      drain(stop);
      return true;
    });
  } catch (const std::system_error&) {
    // No thread for the worker now: the change stays saved and the next wake() tries again.
  }
}

void JournalDrive::signalRoom() {
  roomSignal_.request_stop();
  roomSignal_ = std::stop_source();
}

void JournalDrive::endWorker() {
  worker_.reset();
  signalRoom();
  if (!active_) {
    phase_ = Phase::stopped;
  } else if (available_ == true) {
    wake();
  } else {
    phase_ = Phase::offline;
  }
}

void JournalDrive::drain(std::stop_token stop) {
  // The wait before a step the disk had no room for is tried again: it doubles while the disk
  // stays full.
  double roomWait = kRoomRetrySeconds;
  for (;;) {
    std::uint64_t noted = 0;
    {
      MutexLock lock(mutex_);
      if (!active_ || available_ != true || stop.stop_requested()) {
        endWorker();
        return;
      }
      noted = wakeGeneration_;
      phase_ = Phase::uploading;
    }
    try {
      const JournalReplay outcome =
          journal_->replayOne(*transport_, clock_.wallSeconds(), activity_, stop);
      switch (outcome.kind) {
        case JournalReplay::Kind::committed: {
          {
            MutexLock lock(mutex_);
            deadline_.reset();
            ++commits_;
            lastCommit_ = clock_.monotonicSeconds();
            signalRoom();
          }
          roomWait = kRoomRetrySeconds;
          // Let file operations in between two uploads of a long queue.
          std::this_thread::yield();
          break;
        }
        case JournalReplay::Kind::waiting: {
          {
            MutexLock lock(mutex_);
            deadline_ = outcome.retryAt;
            phase_ = Phase::waiting;
          }
          // The journal decides whether the head is due; waking early only costs a step.
          clock_.sleepFor(std::clamp(outcome.retryAt - clock_.wallSeconds(), 0.0, kLongestSleep),
                          stop);
          break;
        }
        case JournalReplay::Kind::blocked: {
          MutexLock lock(mutex_);
          blockedID_ = outcome.id;
          failure_ = outcome.status;
          phase_ = Phase::blocked;
          deadline_.reset();
          watchForRetry();
          worker_.reset();
          signalRoom();
          return;
        }
        case JournalReplay::Kind::idle: {
          journal_->pruneCompleted();
          journal_->keepRoomReserve();
          if (activity_) activity_->completeJournal(drive_);
          MutexLock lock(mutex_);
          // A change journaled or a path regained during the step: go round again.
          if (wakeGeneration_ == noted) {
            phase_ = Phase::ready;
            deadline_.reset();
            worker_.reset();
            signalRoom();
            return;
          }
          break;
        }
        case JournalReplay::Kind::busy:
          throw KessaFailure(KessaFailure::kConflict, kQueueOwned);
      }
    } catch (const Cancelled&) {
      MutexLock lock(mutex_);
      endWorker();
      return;
    } catch (const std::exception& error) {
      if (diskFull(error)) {
        // The journal could not record the step for want of room. Uploads are what gives room
        // back: the journal's reserve goes to their records first, and without one the queue
        // waits and steps again rather than blocking until a retry.
        if (journal_->releaseRoomReserve()) continue;
        {
          MutexLock lock(mutex_);
          deadline_ = clock_.wallSeconds() + roomWait;
          phase_ = Phase::waiting;
        }
        try {
          clock_.sleepFor(roomWait, stop);
        } catch (const Cancelled&) {
          MutexLock lock(mutex_);
          endWorker();
          return;
        }
        roomWait = std::min(roomWait * 2, kLongestSleep);
        continue;
      }
      const auto* failure = dynamic_cast<const KessaFailure*>(&error);
      MutexLock lock(mutex_);
      failure_ = failure ? failure->status() : KessaFailure::kInternal;
      phase_ = Phase::blocked;
      worker_.reset();
      signalRoom();
      return;
    }
  }
}

void JournalDrive::retry() {
  std::optional<Uuid> blocked;
  {
    MutexLock lock(mutex_);
    requireActive();
    blocked = blockedID_;
  }
  if (blocked) journal_->retryBlocked(*blocked);
  MutexLock lock(mutex_);
  if (retryWatcher_) retryWatcher_->cancel();
  retryWatcher_.reset();
  blockedID_.reset();
  failure_.reset();
  wake();
}

void JournalDrive::watchForRetry() {
  if (retryWatcher_) return;
  const std::uint64_t generation = lifecycle_;
  try {
    retryWatcher_ = Done::start(tasks_, [this, generation](std::stop_token stop) {
      try {
        while (!stop.stop_requested() && checkRetry(generation)) {
          clock_.sleepFor(kRetryPollSeconds, stop);
        }
      } catch (const Cancelled&) {
        // A stop or a retry ended the watch.
      }
      return true;
    });
  } catch (const std::system_error&) {
    // No thread for the watcher: retry() still releases the queue.
  }
}

bool JournalDrive::checkRetry(std::uint64_t generation) {
  {
    MutexLock lock(mutex_);
    if (!active_ || lifecycle_ != generation || stopping_ || !failure_) return false;
    if (available_ != true) return true;
  }
  // Any failure of reading or accepting the request is left to the next poll.
  bool accepted = false;
  try {
    const auto request = JournalRetryRequest::read(directory_);
    if (!request) return true;
    journal_->requireNoReplay();
    accepted = journal_->acceptRetry(*request);
  } catch (const std::exception&) {
    return true;
  }
  if (!accepted) return true;
  MutexLock lock(mutex_);
  if (active_ && lifecycle_ == generation && !stopping_) {
    retryWatcher_.reset();
    blockedID_.reset();
    failure_.reset();
    wake();
  }
  return false;
}

}  // namespace kessa
