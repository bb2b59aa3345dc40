/*
 * Runs the drive's life: opening the journal, starting, following the network, stopping and
 * closing. Callers of start() or stop() join one shared task and wait for it without the drive's
 * lock, so the state may have moved on when they wake. The lifecycle number taken before the wait
 * is therefore compared again afterwards, and a stop raises it first so that older work finds
 * itself outdated. Tasks are cancelled under the lock, but waited for and monitors destroyed only
 * outside it, since both may need that lock to finish.
 */
#include "KessaCore/drive/JournalDrive.h"

#include <atomic>
#include <utility>

#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/client/procedures/FileProcedures.h"
#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/journal/JournalResultCode.h"
#include "KessaCore/network/ImportRetryPolicy.h"
#include "platform/Cancelled.h"
#include "platform/UrlParts.h"

namespace kessa {
namespace {

bool loopbackEndpoint(const std::string& endpoint) {
  const auto parts = UrlParts::parse(endpoint);
  if (!parts) return false;
  const std::string host = parts->bareHost();
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Opens the journal, trying a writer lock that another process holds for a moment again.
std::unique_ptr<MutationJournal> openJournal(const std::filesystem::path& directory,
                                             const std::string& identity, const std::string& drive,
                                             const Clock& clock, MutationJournal::Quotas quotas) {
  const double giveUp = clock.monotonicSeconds() + JournalDrive::kWriterBusySeconds;
  for (;;) {
    try {
      return MutationJournal::openWriter(directory, identity, drive, quotas);
    } catch (const KessaFailure& failure) {
      // Other conflicts share the same code, so the message is compared too; anything but the busy
      // lock is thrown at once. The time is tested after an attempt, so at least one is made, then
      // about one every 0.05 s for 2 s.
      if (!failure.is(KessaFailure::kConflict) || failure.message() != JournalDatabase::kInUse ||
          clock.monotonicSeconds() >= giveUp) {
        throw;
      }
    }
    clock.sleepFor(0.05, {});
  }
}

}  // namespace

// Members are initialised in the order the header declares them, and later ones use earlier ones:
// the identity needs the drive name, the journal the clock and identity, the namespace the open
// journal. Reordering the declarations would break this.
JournalDrive::JournalDrive(std::filesystem::path directory, KessaClient& client, std::string drive,
                           Options options)
    : directory_(std::move(directory)),
      client_(client),
      drive_(std::move(drive)),
      identity_(client.journalIdentity(drive_)),
      clock_(*options.clock),
      monitorsNetwork_(options.monitorNetwork),
      loopbackService_(options.loopbackCountsAsNetwork && loopbackEndpoint(client.endpoint())),
      monitors_(options.monitors ? std::move(options.monitors)
                                 : PathMonitor::Factory(&PathMonitor::system)),
      activity_(options.activity),
      readAhead_(clock_),
      journal_(openJournal(directory_, identity_, drive_, clock_, options.quotas)),
      namespace_(std::make_unique<JournalNamespace>(*journal_, clock_, std::move(options.leftOut))),
      transport_(options.transport ? std::move(options.transport)
                                   : std::make_unique<CloudJournalTransport>(client)) {
  if (options.syncOnRequest) journal_->syncOnRequest();
  MutexLock lock(mutex_);
  // With a monitor the value stays unknown until its first report, and start() treats unknown as
  // offline.
  if (!monitorsNetwork_) available_ = options.initialNetworkAvailable;
}

JournalDrive::~JournalDrive() {
  std::unique_ptr<PathMonitor> monitor;
  {
    MutexLock lock(mutex_);
    // Nothing new starts from here on; the task group then waits for what runs.
    ++lifecycle_;
    active_ = false;
    closed_ = true;
    // Moved out so that the monitor dies after the lock is released, yet before the members its
    // reports use.
    monitor = std::move(monitor_);
    if (starting_) starting_->cancel();
    if (worker_) worker_->cancel();
    if (retryWatcher_) retryWatcher_->cancel();
    for (const auto& [inode, task] : directories_) task->cancel();
  }
}

bool JournalDrive::diskFull(const std::exception& error) {
  const auto* failure = dynamic_cast<const KessaFailure*>(&error);
  return failure != nullptr && JournalResultCode::isDiskFull(*failure);
}

void JournalDrive::requireActive() const {
  if (!usable()) throw KessaFailure(KessaFailure::kConflict, kNotActive);
}

// Being active is not enough: after a stop and a new start the drive is active again, but work
// begun in the older lifecycle must still be refused.
void JournalDrive::requireActiveIn(std::uint64_t generation) {
  MutexLock lock(mutex_);
  if (!usable() || lifecycle_ != generation) {
    throw KessaFailure(KessaFailure::kConflict, kNotActive);
  }
}

FileEntry JournalDrive::start() {
  std::shared_ptr<DriveTask<FileEntry>> task;
  std::uint64_t generation = 0;
  {
    MutexLock lock(mutex_);
    if (closed_ || stopping_) throw KessaFailure(KessaFailure::kConflict, kClosing);
    generation = lifecycle_;
    if (!starting_) {
      starting_ = DriveTask<FileEntry>::start(
          tasks_, [this](std::stop_token stop) { return rootEntry(stop); });
    }
    task = starting_;
  }
  std::optional<FileEntry> root;
  std::exception_ptr failure;
  try {
    root = task->wait();
  } catch (...) {
    failure = std::current_exception();
  }
  std::unique_ptr<PathMonitor> released;  // destroyed after the lock is given up
  MutexLock lock(mutex_);
  // Clears only the task this caller waited for. When two callers share a failed start, the first
  // clears it and a third may begin a new one before the second wakes; that new task must stay.
  const auto clearStarting = [&]() REQUIRES(mutex_) {
    if (lifecycle_ == generation && starting_ == task) starting_.reset();
  };
  if (failure) {
    clearStarting();
    std::rethrow_exception(failure);
  }
  // A stop that came during the wait has raised the lifecycle, even if it has already finished, so
  // the root just read must not activate the drive.
  if (lifecycle_ != generation || closed_ || stopping_) {
    clearStarting();
    throw Cancelled();
  }
  // The first caller back from a shared start activates the drive; the others skip this, so only
  // one monitor is made.
  if (!active_) {
    active_ = true;
    phase_ = failure_ ? Phase::blocked : available_ == true ? Phase::ready : Phase::offline;
    if (monitorsNetwork_) {
      released = std::move(monitor_);
      monitor_ = monitors_();
      pathReport_ = 0;
      // The report moves to a task of the drive: the monitor's thread never waits for the
      // drive's lock, so destroying the monitor under it cannot wait for a blocked report.
      // Tasks may run out of order, so each report carries its place and an older one that
      // comes late changes nothing.
      auto reports = std::make_shared<std::atomic<std::uint64_t>>(0);
      monitor_->start([this, generation, reports](bool satisfied) {
        const bool usable = satisfied || loopbackService_;
        const std::uint64_t report = ++*reports;
        try {
          tasks_.start([this, usable, generation, report](std::stop_token) {
            pathChanged(usable, generation, report);
          });
        } catch (const std::system_error&) {
          // No thread for the report: the drive keeps its last state until the next one.
        }
      });
    }
  }
  if (blockedID_) watchForRetry();
  wake();
  clearStarting();
  return *root;
}

FileEntry JournalDrive::rootEntry(std::stop_token stop) {
  if (const auto& binding = client_.journalBinding()) {
    journal_->prepareSession(binding->credentialDigest);
  }
  try {
    return namespace_->localEntry("/");
  } catch (const KessaFailure& failure) {
    if (!failure.is(KessaFailure::kNotFound)) throw;
  }
  // Taken before the request, so remember() receives the generation the tree had before the
  // service answered.
  const std::int64_t generation = namespace_->namespaceGeneration();
  try {
    const FileEntry reply = client_.call(FileProcedures::statPath(drive_, "/"), stop);
    Cancelled::check(stop);
    namespace_->remember({reply}, std::nullopt, generation);
  } catch (const std::exception& failure) {
    // The offline copy stands in only for a transient failure; without a store or a saved "/", the
    // service's own failure is rethrown.
    if (!ImportRetryPolicy::retryable(failure) || !client_.offlineFilesStore()) throw;
    const auto saved = client_.offlineFilesStore()->directory(identity_, "/");
    if (!saved) throw;
    namespace_->rememberOfflineDirectory(*saved);
  }
  return namespace_->localEntry("/");
}

bool JournalDrive::uploading() {
  MutexLock lock(mutex_);
  return phase_ == Phase::uploading;
}

JournalDrive::Status JournalDrive::status() {
  // Read before taking the drive's lock, so the counts may be slightly older than the phase beside
  // them.
  const MutationSnapshot snapshot = journal_->snapshot();
  MutexLock lock(mutex_);
  return Status{.phase = phase_,
                .pending = snapshot.pending,
                .blocked = snapshot.blocked,
                .payloadBytes = snapshot.payloadBytes,
                .nextAttempt = deadline_,
                .errorCode = failure_};
}

void JournalDrive::pathChanged(bool available, std::uint64_t generation, std::uint64_t report) {
  MutexLock lock(mutex_);
  // If reports 1 and 2 run in reverse, 2 is applied and 1 is then dropped, because 1 <= 2.
  if (generation != lifecycle_ || !active_ || closed_ || report <= pathReport_) return;
  pathReport_ = report;
  available_ = available;
  if (available) {
    wake();
    return;
  }
  if (worker_) worker_->cancel();
  phase_ = Phase::offline;
  signalRoom();
}

void JournalDrive::setNetworkAvailable(bool available) {
  MutexLock lock(mutex_);
  if (closed_) return;
  // Recorded even while inactive, so the next start() picks its phase from it; the phase itself
  // changes only while active.
  available_ = available;
  if (available) {
    wake();
    return;
  }
  if (worker_) worker_->cancel();
  if (active_) phase_ = Phase::offline;
  signalRoom();
}

void JournalDrive::stop() {
  std::shared_ptr<Done> stopping;
  std::unique_ptr<PathMonitor> monitor;  // destroyed outside the lock: it may wait for a report
  {
    MutexLock lock(mutex_);
    if (!stopping_) {
      ++lifecycle_;
      active_ = false;
      signalRoom();
      if (retryWatcher_) retryWatcher_->cancel();
      retryWatcher_.reset();
      monitor = std::move(monitor_);
      auto start = starting_;
      if (start) start->cancel();
      auto worker = worker_;
      if (worker) worker->cancel();
      std::vector<std::shared_ptr<ListTask>> folders;
      for (const auto& [inode, task] : directories_) {
        task->cancel();
        folders.push_back(task);
      }
      // The new task cannot finish early: finishStopping() needs the lock held here, so stopping_
      // is assigned before it can be reset. settle() is used because a cancelled task's failure
      // does not matter to the stop.
      stopping_ = Done::start(tasks_, [this, start, worker, folders](std::stop_token) {
        if (start) start->settle();
        if (worker) worker->settle();
        for (const auto& folder : folders) folder->settle();
        finishStopping();
        return true;
      });
    }
    stopping = stopping_;
  }
  monitor.reset();
  stopping->settle();
}

// The failure and the blocked change are kept, so a restarted drive comes back blocked. A
// monitored path becomes unknown again, while a value set by the caller survives.
void JournalDrive::finishStopping() {
  MutexLock lock(mutex_);
  starting_.reset();
  directories_.clear();
  checked_.clear();
  checkedFiles_.clear();
  if (monitorsNetwork_) available_.reset();
  phase_ = Phase::stopped;
  stopping_.reset();
}

void JournalDrive::close() {
  {
    MutexLock lock(mutex_);
    // Set before stop(), so no start() can slip in between the end of the stop and the closing of
    // the journal.
    closed_ = true;
  }
  stop();
  journal_->close();
}

std::uint64_t JournalDrive::lifecycleForTesting() const {
  MutexLock lock(mutex_);
  return lifecycle_;
}

std::size_t JournalDrive::waitingForStartForTesting() const {
  std::shared_ptr<DriveTask<FileEntry>> task;
  {
    MutexLock lock(mutex_);
    task = starting_;
  }
  // The copied handle keeps the task alive, and its count is read under the task's own lock after
  // the drive's is released.
  return task ? task->waiting() : 0;
}

std::size_t JournalDrive::waitingForStopForTesting() const {
  std::shared_ptr<Done> task;
  {
    MutexLock lock(mutex_);
    task = stopping_;
  }
  return task ? task->waiting() : 0;
}

std::size_t JournalDrive::waitingForListingForTesting(const std::string& inode) const {
  std::shared_ptr<ListTask> task;
  {
    MutexLock lock(mutex_);
    if (const auto found = directories_.find(inode); found != directories_.end()) {
      task = found->second;
    }
  }
  return task ? task->waiting() : 0;
}

}  // namespace kessa
