// The queue's binding to an account, enqueue, quitting and the bookkeeping the run loop and the
// controls share. The run loop is in ImportQueueRunLoop.cpp, the user's controls in
// ImportQueueControls.cpp.
#include "KessaCore/transfers/import/ImportQueue.h"

#include <algorithm>
#include <utility>

#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/import/ImportFailureText.h"
#include "platform/Cancelled.h"
#include "platform/UnicodeText.h"

namespace kessa {
namespace {

// An item's path as enqueue compares it: standardized, without a trailing separator.
std::string itemPath(const std::filesystem::path& item) {
  // "/a/b/../c/" becomes "/a/c/" and then "/a/c". With the slash left on, filename() would be
  // empty and so would the job's name. The root keeps its only slash.
  std::string text = item.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

ImportQueue::ImportQueue(Options options)
    : clock_(*options.clock),
      random_(*options.random),
      transportOverride_(std::move(options.transport)),
      system_(*options.system),
      monitor_(options.monitors()) {
  // Started last, when the members initialised above exist, because a report leads straight into
  // setConnectionAvailable().
  monitor_->start([this](bool satisfied) { setConnectionAvailable(satisfied); });
}

ImportQueue::~ImportQueue() {
  // A report being delivered takes the lock: the monitor goes first, without it.
  monitor_.reset();
  MutexLock lock(mutex_);
  // No task starts from here on; those running are asked to stop when tasks_ goes.
  quitting_ = true;
  ending_ = true;
  if (worker_) worker_->request_stop();
}

std::vector<ImportJob> ImportQueue::jobs() const {
  MutexLock lock(mutex_);
  return jobs_;
}

std::optional<ImportUploadActivity> ImportQueue::uploadActivity() const {
  MutexLock lock(mutex_);
  return uploadActivity_;
}

bool ImportQueue::connectionAvailable() const {
  MutexLock lock(mutex_);
  return connectionAvailable_;
}

std::int64_t ImportQueue::pendingCount() const {
  MutexLock lock(mutex_);
  return pending();
}

// Says whether quitting now would lose nothing: no record is being created and no source is being
// prepared, and any unfinished job has an archive and no running worker.
bool ImportQueue::canQuit() const {
  MutexLock lock(mutex_);
  if (!initializing_.empty() || !preparations_.empty()) return false;
  if (pending() == 0) return true;
  return archive_ != nullptr && !worker_;
}

void ImportQueue::setOnError(TextHandler handler) {
  MutexLock lock(mutex_);
  onError_ = std::move(handler);
}

void ImportQueue::setOnPublish(TextHandler handler) {
  MutexLock lock(mutex_);
  onPublish_ = std::move(handler);
}

void ImportQueue::setOnJobs(JobsHandler handler) {
  MutexLock lock(mutex_);
  onJobs_ = std::move(handler);
}

void ImportQueue::configure(const std::filesystem::path& directory, ImportClient& client) {
  {
    MutexLock lock(mutex_);
    const std::string identity = client.journalIdentity("");
    const bool sameAccount = identity_ && *identity_ == identity;
    if (sameAccount && configuredClient_ == &client && !quitting_) return;
    // Unfinished jobs block a change of binding, except when the same account returns after
    // prepareForQuit(): its jobs are in the archive and are restored below.
    if ((pending() != 0 && !(sameAccount && quitting_)) || worker_ || !initializing_.empty() ||
        !preparations_.empty()) {
      throw KessaFailure(KessaFailure::kConflict, kPauseFirst);
    }
    if (sameAccount) {
      // The same folder is opened again below; if that fails the queue stays closed.
      if (archive_) archive_->close();
      archiveClosed_ = true;
      quitting_ = true;
    }

    auto archive =
        std::make_shared<ImportArchive>(directory / identity, identity, kArchiveBytes, system_);
    // For another account this runs before any member changes, so a failing restore leaves the
    // present binding as it was.
    std::vector<ImportArchive::Saved> saved = archive->restore(identity);

    resetWork();
    jobs_.clear();
    archive_ = archive;
    archiveClosed_ = false;
    identity_ = identity;
    configuredClient_ = &client;
    quitting_ = false;
    for (ImportArchive::Saved& import : saved) {
      const Uuid id = import.job.id;
      const bool finished = import.job.finished();
      jobs_.push_back(import.job);
      // Only unfinished jobs get a transfer. Finished ones stay in the list until they are
      // dismissed.
      if (!finished) {
        transfers_[id] = std::make_shared<ImportTransfer>(
            id, *archive, std::move(import.checkpoint), std::move(import.nodes),
            client.importConnection(), transportFor(client), system_);
      } else {
        dismissWhenFinished(id);
      }
    }
    jobsChanged();
  }
  deliver();
}

void ImportQueue::reconnect(const std::filesystem::path& directory, ImportClient& client,
                            std::stop_token stop) {
  {
    MutexLock lock(mutex_);
    if (!identity_ || *identity_ != client.journalIdentity("")) {
      throw KessaFailure(KessaFailure::kConflict, kOriginalAccount);
    }
  }
  // This pauses and saves the jobs, closes the archive and leaves quitting_ set, which is what
  // lets configure() accept the same account with jobs pending.
  prepareForQuit(stop);
  configure(directory, client);
}

void ImportQueue::disconnect() {
  {
    MutexLock lock(mutex_);
    if (pending() != 0 || worker_) throw KessaFailure(KessaFailure::kConflict, kFinishFirst);
    resetWork();
    // Dropped, not closed: a record creation still running holds it until it ends.
    archive_.reset();
    archiveClosed_ = false;
    identity_.reset();
    configuredClient_ = nullptr;
    jobs_.clear();
    quitting_ = false;
    jobsChanged();
  }
  deliver();
}

// Drops the work tied to the present binding but leaves jobs_ and the archive to the caller.
// Dismissals and the wake-up are asked to stop before their handles go. Expects mutex_ to be held.
void ImportQueue::resetWork() {
  for (auto& [id, dismissal] : dismissals_) dismissal.request_stop();
  dismissals_.clear();
  transfers_.clear();
  rates_.clear();
  if (wake_) wake_->request_stop();
  wake_.reset();
  cooldown_.reset();
  consecutiveFailures_ = 0;
}

// Adds one job for each remaining path, in sorted order. With an archive, the job is listed at
// once while create() makes its record on a task. Without one, its transfer exists only in memory
// and is ready immediately.
void ImportQueue::enqueue(const std::vector<std::filesystem::path>& items, const std::string& drive,
                          const std::string& directory, ImportClient& client) {
  {
    MutexLock lock(mutex_);
    if (quitting_) {
      tellError("Reconnect your account before importing more files.");
    } else {
      std::vector<std::string> paths;
      for (const std::filesystem::path& item : items) paths.push_back(itemPath(item));
      std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return UnicodeText::canonicalOrder(a, b) < 0;
      });
      paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

      for (const std::string& path : paths) {
        // Inside another chosen folder: imported as part of it. By prefix only, so /a/photos
        // is not inside /a/photo.
        const bool nested = std::any_of(paths.begin(), paths.end(), [&](const std::string& other) {
          // The root already ends in a slash; adding another would give "//", which no normalized
          // path below it starts with.
          return other != path && path.starts_with(other == "/" ? other : other + "/");
        });
        if (nested) continue;

        const std::filesystem::path item(path);
        ImportJob job;
        job.id = Uuid::random();
        job.name = item.filename().string();
        job.drive = drive;
        job.destination = directory;
        jobs_.push_back(job);
        if (!archive_) {
          transfers_[job.id] = std::make_shared<ImportTransfer>(
              item, drive, directory, client.importConnection(), transportFor(client), system_);
          continue;
        }
        // Marked before the task starts, so that canQuit() and prepareForQuit() count the record
        // as unfinished from the beginning. The task holds the archive by shared pointer but the
        // client by reference, so the client must outlive it.
        initializing_.insert(job.id);
        tasks_.start([this, job, item, archive = archive_, &client](std::stop_token) {
          create(job, item, archive, client);
        });
      }
      jobsChanged();
      start();
    }
  }
  deliver();
}

// Runs on a task and does the archive work without mutex_, so the list can change meanwhile. The
// job is therefore looked up again by id afterwards, and a missing one is not an error.
void ImportQueue::create(const ImportJob& job, const std::filesystem::path& item,
                         const std::shared_ptr<ImportArchive>& archive, ImportClient& client) {
  // The record is made whole even while the queue stops: prepareForQuit waits for it.
  const Uuid id = job.id;
  std::shared_ptr<ImportTransfer> transfer;
  std::exception_ptr failure;
  try {
    auto created =
        archive->create(item, job.drive, job.destination, client.journalIdentity(""), id);
    transfer = std::make_shared<ImportTransfer>(
        id, *archive, std::move(created.second), std::vector<ImportNode>{},
        client.importConnection(), transportFor(client), system_);
  } catch (...) {
    failure = std::current_exception();
  }

  {
    MutexLock lock(mutex_);
    initializing_.erase(id);
    const auto index = indexOf(id);
    if (!failure && index) {
      transfers_[id] = transfer;
      try {
        // While the id was in initializing_, changeIntent() altered the job only in memory.
        // Writing the current job now carries such a change, for example a pause, into the new
        // record.
        archive->update(jobs_[*index]);
      } catch (...) {
        failure = std::current_exception();
        jobs_[*index].state = ImportJob::State::failed;
        jobs_[*index].bytesPerSecond = 0;
        jobs_[*index].error = importFailureText(failure);
      }
    } else if (index) {
      // No record was made, so the job leaves the list entirely. A failed update above instead
      // keeps it, marked as failed.
      jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(*index));
      release(id);
    }
    if (failure) tellError("Could not save the import: " + importFailureText(failure));
    jobsChanged();
    start();
    // prepareForQuit() may be waiting for initializing_ to become empty.
    settled_.notify_all();
  }
  deliver();
}

// Saves each unfinished job as paused, then stops the running work, waits for it to end and closes
// the archive. The order matters: closing earlier would take the archive away from work that still
// uses it. A second call after success returns at once.
void ImportQueue::prepareForQuit(std::stop_token stop) {
  {
    MutexLock lock(mutex_);
    if (quitting_ && archiveClosed_) return;
    // Set before anything is paused, so start() launches no new worker while the lock is released
    // during the wait.
    quitting_ = true;
    if (wake_) wake_->request_stop();
    wake_.reset();

    const std::size_t count = jobs_.size();
    for (std::size_t index = 0; index < count; ++index) {
      if (jobs_[index].finished()) continue;
      ImportJob copy = jobs_[index];
      copy.state = ImportJob::State::paused;
      copy.bytesPerSecond = 0;
      if (!changeIntent(copy, index)) {
        // Quitting is called off so the queue stays usable. Jobs paused earlier in this loop
        // remain paused.
        quitting_ = false;
        jobsChanged();
        lock.unlock();
        deliver();
        throw KessaFailure(KessaFailure::kNoSpace,
                           "Could not save import progress. Free some disk space and try "
                           "quitting again.");
      }
      interruptSource(copy.id);
    }
    jobsChanged();
    for (auto& [id, preparation] : preparations_) preparation.request_stop();
    if (worker_) worker_->request_stop();

    // The wait releases mutex_, which create() needs to remove its id. If the caller's stop ends
    // the wait, quitting_ stays set but the archive is not closed, so another call goes through
    // the steps again.
    if (!lock.wait(settled_, stop, [&]() REQUIRES(mutex_) {
          return !worker_ && initializing_.empty() && preparations_.empty();
        })) {
      lock.unlock();
      deliver();
      throw Cancelled();
    }
    // Jobs added without an archive exist only in memory, so quitting is refused while one is
    // unfinished.
    if (pending() != 0 && !archive_) {
      quitting_ = false;
      lock.unlock();
      deliver();
      throw KessaFailure(KessaFailure::kConflict,
                         "Import progress could not be saved on this computer.");
    }
    for (auto& [id, dismissal] : dismissals_) dismissal.request_stop();
    dismissals_.clear();
    if (archive_) archive_->close();
    archiveClosed_ = true;
    transfers_.clear();
  }
  deliver();
}

// Makes sure one worker runs. Calling it again is harmless, and a scheduled wake-up is dropped
// because the new worker replaces it. Expects mutex_ to be held.
void ImportQueue::start() {
  if (worker_ || quitting_) return;
  if (wake_) wake_->request_stop();
  wake_.reset();
  worker_ = tasks_.start([this](std::stop_token stop) { run(stop); });
}

// Saves first and changes the list second, so the list never shows a change the archive refused.
// On failure the requested change is dropped, the job becomes failed and the caller gets false.
bool ImportQueue::changeIntent(const ImportJob& job, std::size_t index) {
  // A job still in initializing_ has no finished record to update; create() saves its latest form
  // later.
  if (!initializing_.contains(job.id) && archive_) {
    try {
      archive_->update(job);
    } catch (...) {
      const std::string text = importFailureText(std::current_exception());
      jobs_[index].state = ImportJob::State::failed;
      jobs_[index].bytesPerSecond = 0;
      jobs_[index].error = text;
      tellError(text);
      jobsChanged();
      return false;
    }
  }
  jobs_[index] = job;
  jobsChanged();
  return true;
}

// Reaches both places where a job's source may be in use: its preparation and the source of the
// request in flight. It only asks them to stop and does not wait.
void ImportQueue::interruptSource(const Uuid& id) {
  if (const auto preparation = preparations_.find(id); preparation != preparations_.end()) {
    preparation->second.request_stop();
  }
  if (inFlight_ == id && inFlightSource_) inFlightSource_->cancel();
}

void ImportQueue::release(const Uuid& id) {
  rates_.erase(id);
  transfers_.erase(id);
}

void ImportQueue::setConnectionAvailable(bool available) {
  {
    MutexLock lock(mutex_);
    // Repeated reports of the same state end here, so they neither notify handlers nor clear a
    // cooldown.
    if (available == connectionAvailable_) return;
    connectionAvailable_ = available;
    if (available) {
      cooldown_.reset();
    } else {
      rates_.clear();
    }
    // Views word waiting jobs by the connection: they read it again at the list's call-out.
    jobsChanged();
    start();
  }
  deliver();
}

// An override from the options is shared by all transfers; otherwise the client is asked for a
// transport on each call.
std::shared_ptr<JournalTransport> ImportQueue::transportFor(ImportClient& client) const {
  return transportOverride_ ? transportOverride_ : client.importTransport();
}

// The index holds only while mutex_ stays locked, since jobs can be erased in between. After
// unlocking, look the id up again.
std::optional<std::size_t> ImportQueue::indexOf(const Uuid& id) const {
  for (std::size_t index = 0; index < jobs_.size(); ++index) {
    if (jobs_[index].id == id) return index;
  }
  return std::nullopt;
}

// Paused and failed jobs count too, as only complete and cancelled ones are finished. Takes no
// lock itself, so callers must hold mutex_.
std::int64_t ImportQueue::pending() const {
  return std::count_if(jobs_.begin(), jobs_.end(),
                       [](const ImportJob& job) { return !job.finished(); });
}

Date ImportQueue::now() const { return Date::fromUnixSeconds(clock_.wallSeconds()); }

// Only queues the call, with copies of the handler and text, because mutex_ is held here. A
// handler replaced later still receives what was queued for it.
void ImportQueue::tellError(const std::string& text) {
  if (onError_) calls_.push_back([handler = onError_, text] { handler(text); });
}

// Each call carries its own copy of the list, so a handler sees the jobs as they were at that
// change.
void ImportQueue::jobsChanged() {
  if (onJobs_) calls_.push_back([handler = onJobs_, jobs = jobs_] { handler(jobs); });
}

// Runs the queued calls without mutex_, so handlers may call the queue. It locks mutex_ itself and
// must be called after the caller has released it. Holding delivery_ throughout keeps calls from
// two threads from overlapping or changing order.
void ImportQueue::deliver() {
  // A call-out that calls the queue delivers nothing itself: the loop below picks its calls up.
  thread_local const ImportQueue* delivering = nullptr;
  if (delivering == this) return;
  for (;;) {
    // Another thread delivers now; it looks again for calls after letting go.
    if (!delivery_.try_lock()) return;
    // A handler of one queue may call another queue on the same thread. The outer queue is
    // remembered so that its own nested calls are still recognised afterwards.
    const ImportQueue* outer = delivering;
    delivering = this;
    for (;;) {
      std::vector<std::function<void()>> calls;
      {
        MutexLock lock(mutex_);
        // Swapping takes the whole batch in order and leaves the list free for calls added by the
        // handlers, which the next round picks up.
        calls.swap(calls_);
      }
      if (calls.empty()) break;
      for (const auto& call : calls) call();
    }
    delivering = outer;
    delivery_.unlock();
    // Closes a gap: thread A finds the list empty, B adds a call but fails to get delivery_ and
    // returns, then A lets go. Without this second look B's call would wait for some later
    // delivery.
    MutexLock lock(mutex_);
    if (calls_.empty()) return;
  }
}

}  // namespace kessa
