#include "KessaCore/drive/MountedDirectoryReader.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <thread>

#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/Mutex.h"

namespace kessa {

// One read under way and its outcome, shared by its waiters and its thread; guarded by the
// state's mutex.
struct Read {
  bool done = false;
  std::exception_ptr error;
  std::size_t waiters = 0;  // callers in refresh() waiting on it now
};

struct MountedDirectoryReader::State {
  State(Enumerate enumerate, double timeoutSeconds)
      : enumerate(std::move(enumerate)), timeout(timeoutSeconds) {}

  // Constant after construction.
  const Enumerate enumerate;
  const std::chrono::duration<double> timeout;

  Mutex mutex;
  std::condition_variable_any changed;
  // The reads under way by folder: an entry stays until its read returns, waiters or not.
  std::map<std::filesystem::path, std::shared_ptr<Read>> reads GUARDED_BY(mutex);
};

MountedDirectoryReader::MountedDirectoryReader(Enumerate enumerate, double timeoutSeconds)
    : state_(std::make_shared<State>(std::move(enumerate), timeoutSeconds)) {}

MountedDirectoryReader::~MountedDirectoryReader() = default;

void MountedDirectoryReader::refresh(const std::filesystem::path& folder, std::stop_token token) {
  Cancelled::check(token);
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(state_->timeout);
  MutexLock lock(state_->mutex);
  std::shared_ptr<Read> read;
  if (auto found = state_->reads.find(folder); found != state_->reads.end()) {
    read = found->second;
  } else {
    if (state_->reads.size() >= kMaximumReads) {
      throw KessaFailure(KessaFailure::kUnavailable,
                         "Folders are still responding. Check your connection and try again.");
    }
    read = std::make_shared<Read>();
    state_->reads.emplace(folder, read);
    // The thread holds the state, so a read outliving the reader still has somewhere to report.
    std::thread reading;
    try {
      reading = std::thread([state = state_, folder, read] {
        std::exception_ptr error;
        try {
          state->enumerate(folder);
        } catch (...) {
          error = std::current_exception();
        }
        MutexLock finished(state->mutex);
        read->done = true;
        read->error = error;
        state->reads.erase(folder);
        state->changed.notify_all();
      });
    } catch (...) {
      state_->reads.erase(folder);
      throw;
    }
    reading.detach();
  }
  // The wait wakes on a finished read, the deadline or a stop; a stop only ends this wait.
  ++read->waiters;
  const bool finished =
      lock.waitUntil(state_->changed, token, deadline, [&] { return read->done; });
  --read->waiters;
  if (!finished) {
    Cancelled::check(token);
    throw KessaFailure(KessaFailure::kTimedOut,
                       "This folder is taking too long to respond. Check your connection and try "
                       "again.");
  }
  if (read->error) std::rethrow_exception(read->error);
}

std::size_t MountedDirectoryReader::waiting(const std::filesystem::path& folder) const {
  MutexLock lock(state_->mutex);
  const auto found = state_->reads.find(folder);
  return found == state_->reads.end() ? 0 : found->second->waiters;
}

void MountedDirectoryReader::listFolder(const std::filesystem::path& folder) {
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
  }
}

}  // namespace kessa
