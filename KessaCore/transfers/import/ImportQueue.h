// The app's one scheduler of imports and the import state its views show. The queue is bound to
// one account at a time: configure() opens that account's import archive and lists its saved
// imports (unfinished ones paused); enqueue() makes one job per chosen item, records it in the
// archive and gives it a transfer. A run loop steps one transfer at a time for the whole queue
// (at most two scans beside it), folds each outcome into the job, stores it, and holds the whole
// queue after a transient failure until a cooldown date; it waits without a network path.
// Users pause, resume and cancel jobs; finished jobs leave the list 3 seconds after they finish.
// prepareForQuit() pauses and saves every unfinished job, stops all work and closes the archive.
//
//   unconfigured --configure--> open --prepareForQuit--> closed --configure (same account)--> open
//   any --disconnect (nothing unfinished, no worker)--> unconfigured
//
// Job states as the loop and the controls move them:
//   queued --scan starts--> preparing --scan ends--> queued (prepared) --step--> uploading
//   uploading/waiting --step returns--> uploading | waiting (offline) | complete (published)
//   any step --transient failure--> waiting (retry plan) | permanent failure --> failed
//   pause: pausing while its request or scan runs, then paused; cancel: cancelling, then the
//   transfer removes what was staged --> cancelled
//
// Thread-safety: safe for concurrent use. One mutex serializes every operation and every
// background task's bookkeeping (the archive's writes included, as the queue's state and its
// saved copy must move together); it is never held while a transfer runs, a scan runs, a record
// is created, or a task sleeps. The callbacks are called on the queue's threads, never under its
// lock, one at a time and in the order their causes happened; they may call the queue.
// Lock order: the queue's, then the archive's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "KessaCore/journal/JournalTransport.h"
#include "KessaCore/transfers/import/ImportArchive.h"
#include "KessaCore/transfers/import/ImportClient.h"
#include "KessaCore/transfers/import/ImportJob.h"
#include "KessaCore/transfers/import/ImportRate.h"
#include "KessaCore/transfers/import/ImportSourceAccess.h"
#include "KessaCore/transfers/import/ImportSourceSystem.h"
#include "KessaCore/transfers/import/ImportTransfer.h"
#include "KessaCore/transfers/import/ImportUploadActivity.h"
#include "platform/Clock.h"
#include "platform/Date.h"
#include "platform/Mutex.h"
#include "platform/PathMonitor.h"
#include "platform/RandomSource.h"
#include "platform/TaskGroup.h"
#include "platform/Uuid.h"

namespace kessa {

class ImportQueue {
 public:
  // A finished job leaves the list this long after it finished.
  static constexpr double kDismissalDelay = 3;
  // The longest a Retry-After answer may hold the queue, and the longest the loop sleeps.
  static constexpr double kLongestHold = 3600;
  // The size limit of every archive the queue opens.
  static constexpr std::int64_t kArchiveBytes = ImportArchive::kQueueMaximumBytes;

  static constexpr const char* kUnrecoverable =
      "This import could not be recovered. Cancel it and import the source again.";
  static constexpr const char* kPauseFirst = "Pause imports before reconnecting this account.";
  static constexpr const char* kOriginalAccount =
      "Sign in to the original account to resume saved imports.";
  static constexpr const char* kFinishFirst = "Finish or cancel imports before signing out.";

  using TextHandler = std::function<void(const std::string&)>;
  using JobsHandler = std::function<void(const std::vector<ImportJob>&)>;

  struct Options {
    const Clock* clock = &Clock::system();
    RandomSource* random = &RandomSource::system();
    // Given to every transfer in place of the connection's own transport.
    std::shared_ptr<JournalTransport> transport{};
    ImportSourceSystem* system = &ImportSourceSystem::real();
    // Makes the connectivity monitor, started by the constructor.
    PathMonitor::Factory monitors = [] { return PathMonitor::system(); };
  };

  // An empty, unconfigured queue whose connectivity monitor runs; the connection counts as
  // available until the monitor says otherwise. Everything in `options` must outlive the queue.
  explicit ImportQueue(Options options);
  ImportQueue() : ImportQueue(Options{}) {}
  // Stops the monitor and every task (a step in flight ends at its next check), and waits for
  // them.
  ~ImportQueue();
  ImportQueue(const ImportQueue&) = delete;
  ImportQueue& operator=(const ImportQueue&) = delete;

  // The published state: the jobs in display order, what the step in flight is doing, and
  // whether the network path is usable.
  std::vector<ImportJob> jobs() const EXCLUDES(mutex_);
  std::optional<ImportUploadActivity> uploadActivity() const EXCLUDES(mutex_);
  bool connectionAvailable() const EXCLUDES(mutex_);
  // Jobs neither complete nor cancelled (failed, paused and waiting ones count).
  std::int64_t pendingCount() const EXCLUDES(mutex_);
  // False while a record is being created or a source scanned; else true when nothing is
  // unfinished, or when an archive keeps the unfinished jobs and no step runs.
  bool canQuit() const EXCLUDES(mutex_);

  // Told a complete sentence whenever the queue refuses work or cannot save it.
  void setOnError(TextHandler handler) EXCLUDES(mutex_);
  // Told the drive of every import that has been published.
  void setOnPublish(TextHandler handler) EXCLUDES(mutex_);
  // Told the whole list after every change of it, and after every change of
  // connectionAvailable().
  void setOnJobs(JobsHandler handler) EXCLUDES(mutex_);

  // Binds the queue to `client`'s account: opens its archive in `directory`/<identity> and lists
  // its saved imports in creation order (unfinished ones paused, finished ones dismissed after
  // 3 seconds). Starts nothing. The same client again changes nothing. Throws KessaFailure 409
  // kPauseFirst while a job is unfinished (unless the queue was prepared for quitting and the
  // account is the same), a step runs, a record is being created or a source scanned; nothing
  // changes then. Throws the archive's failures: for the same account the queue then stays
  // closed, otherwise unchanged. `client` must outlive its transfers (until the next configure,
  // prepareForQuit or disconnect).
  void configure(const std::filesystem::path& directory, ImportClient& client) EXCLUDES(mutex_);
  // prepareForQuit(), then configure(), for a new client of the configured account. Throws 409
  // kOriginalAccount when the queue is not configured for that account (nothing changes), and
  // what the two calls throw.
  void reconnect(const std::filesystem::path& directory, ImportClient& client,
                 std::stop_token stop = {}) EXCLUDES(mutex_);
  // Unbinds the queue at sign-out and empties the list. Throws 409 kFinishFirst while a job is
  // unfinished or a step runs; nothing changes then.
  void disconnect() EXCLUDES(mutex_);

  // Makes one queued job per chosen item (`items` standardized, exact duplicates dropped, sorted
  // by path; an item inside another chosen folder is part of that folder) into the folder
  // `directory` of `drive`, and starts the loop. With an archive each record is created in the
  // background; without one the jobs live in memory only. Never throws: while quitting it makes
  // no job and tells onError "Reconnect your account before importing more files."; a record
  // that cannot be created takes its job out of the list and tells onError "Could not save the
  // import: " and the failure's description.
  void enqueue(const std::vector<std::filesystem::path>& items, const std::string& drive,
               const std::string& directory, ImportClient& client) EXCLUDES(mutex_);

  // Pauses and saves every unfinished job, stops the scans and the step in flight and waits for
  // them and for every record creation, then closes the archive; the list stays. A second call
  // returns at once. Throws 507 "Could not save import progress. Free some disk space and try
  // quitting again." when a job cannot be saved, 409 "Import progress could not be saved on this
  // Mac." for unfinished jobs without an archive (both leave the queue working), and Cancelled
  // when `stop` asks to stop while it waits (the queue stays shut with its archive open).
  void prepareForQuit(std::stop_token stop = {}) EXCLUDES(mutex_);

  // The user's controls; none waits and none throws (refusals go to onError).
  // Stops a queued, preparing, uploading or waiting job after its current request or scan.
  void pause(const Uuid& id) EXCLUDES(mutex_);
  // Puts a paused or failed job back in line (cancelling when cancel was asked before).
  void resume(const Uuid& id) EXCLUDES(mutex_);
  // Cancels an unfinished job; the loop then removes what it staged.
  void cancel(const Uuid& id) EXCLUDES(mutex_);
  void cancelAll() EXCLUDES(mutex_);
  // Removes every complete and cancelled job from the archive and the list.
  void clearFinished() EXCLUDES(mutex_);

 private:
  struct Outcome {
    std::optional<ImportProgress> progress;  // the step's result, or
    std::exception_ptr failure;              // its failure
  };

  // Queue operations (ImportQueue.cpp).
  void start() REQUIRES(mutex_);
  bool changeIntent(const ImportJob& job, std::size_t index) REQUIRES(mutex_);
  void interruptSource(const Uuid& id) REQUIRES(mutex_);
  void release(const Uuid& id) REQUIRES(mutex_);
  void dismissWhenFinished(const Uuid& id) REQUIRES(mutex_);
  // The record creation of one enqueued job, on a task of its own.
  void create(const ImportJob& job, const std::filesystem::path& item,
              const std::shared_ptr<ImportArchive>& archive, ImportClient& client) EXCLUDES(mutex_);
  std::shared_ptr<JournalTransport> transportFor(ImportClient& client) const;
  void resetWork() REQUIRES(mutex_);
  // The connectivity monitor's hand-off: a usable path clears the cooldown, a lost one resets
  // every rate; either starts the loop. A repeated value changes nothing.
  void setConnectionAvailable(bool available) EXCLUDES(mutex_);
  std::optional<std::size_t> indexOf(const Uuid& id) const REQUIRES(mutex_);
  std::int64_t pending() const REQUIRES(mutex_);
  Date now() const;

  // Run loop (ImportQueueRunLoop.cpp).
  void run(std::stop_token stop) EXCLUDES(mutex_);
  std::vector<Uuid> runnable() const REQUIRES(mutex_);
  bool stepCandidate(const ImportJob& job) const;
  Date nextRequestDate() const REQUIRES(mutex_);
  void holdReadyJobs() REQUIRES(mutex_);
  void startPreparations() REQUIRES(mutex_);
  void prepared(const Uuid& id, const Outcome& outcome) REQUIRES(mutex_);
  void stepped(const Uuid& id, const ImportJob& chosen, const ImportProgress& progress)
      REQUIRES(mutex_);
  void stepFailed(const Uuid& id, std::exception_ptr failure, const ImportProgress& checkpoint)
      REQUIRES(mutex_);
  void report(const ImportActivity& activity, const Uuid& job, const Uuid& attempt, double time)
      EXCLUDES(mutex_);
  void scheduleWake() REQUIRES(mutex_);

  // Job controls (ImportQueueControls.cpp): the removal 3 seconds after a job finished.
  void dismiss(const Uuid& id, std::stop_token stop) EXCLUDES(mutex_);

  // Call-outs, kept while the lock is held and made by deliver() after it is dropped.
  void tellError(const std::string& text) REQUIRES(mutex_);
  void jobsChanged() REQUIRES(mutex_);
  void deliver() EXCLUDES(mutex_);
  bool archiveOpen() const REQUIRES(mutex_) { return archive_ && !archiveClosed_; }

  // Constant after construction.
  const Clock& clock_;
  RandomSource& random_;
  const std::shared_ptr<JournalTransport> transportOverride_;
  ImportSourceSystem& system_;

  // Own synchronization: serializes deliveries, so call-outs keep their order.
  Mutex delivery_;

  mutable Mutex mutex_;
  std::condition_variable_any settled_;  // the worker, a creation or a preparation ended
  std::vector<std::function<void()>> calls_ GUARDED_BY(mutex_);
  TextHandler onError_ GUARDED_BY(mutex_);
  TextHandler onPublish_ GUARDED_BY(mutex_);
  JobsHandler onJobs_ GUARDED_BY(mutex_);

  std::vector<ImportJob> jobs_ GUARDED_BY(mutex_);
  std::optional<ImportUploadActivity> uploadActivity_ GUARDED_BY(mutex_);
  std::optional<Uuid> activityAttempt_ GUARDED_BY(mutex_);
  std::optional<double> activityTime_ GUARDED_BY(mutex_);
  std::shared_ptr<ImportArchive> archive_ GUARDED_BY(mutex_);
  bool archiveClosed_ GUARDED_BY(mutex_) = false;
  std::optional<std::string> identity_ GUARDED_BY(mutex_);
  // Compared only, never used: the client of the last successful configure.
  const ImportClient* configuredClient_ GUARDED_BY(mutex_) = nullptr;
  std::map<Uuid, std::shared_ptr<ImportTransfer>> transfers_ GUARDED_BY(mutex_);
  std::set<Uuid> initializing_ GUARDED_BY(mutex_);
  std::map<Uuid, std::stop_source> preparations_ GUARDED_BY(mutex_);
  std::optional<std::stop_source> worker_ GUARDED_BY(mutex_);
  std::optional<std::stop_source> wake_ GUARDED_BY(mutex_);
  bool quitting_ GUARDED_BY(mutex_) = false;
  bool ending_ GUARDED_BY(mutex_) = false;  // the queue is being destroyed
  std::map<Uuid, std::stop_source> dismissals_ GUARDED_BY(mutex_);
  std::optional<Date> cooldown_ GUARDED_BY(mutex_);
  std::int64_t consecutiveFailures_ GUARDED_BY(mutex_) = 0;
  std::optional<Uuid> inFlight_ GUARDED_BY(mutex_);
  std::shared_ptr<ImportSourceAccess> inFlightSource_ GUARDED_BY(mutex_);
  std::map<Uuid, ImportRate> rates_ GUARDED_BY(mutex_);
  bool connectionAvailable_ GUARDED_BY(mutex_) = true;

  // Last: destroyed first, so every task ends while the fields it touches still exist.
  TaskGroup tasks_;
  // Reports on a thread of its own; stopped before anything else goes.
  std::unique_ptr<PathMonitor> monitor_;
};

}  // namespace kessa
