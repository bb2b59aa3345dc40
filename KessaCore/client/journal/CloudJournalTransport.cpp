/*
 * Puts a capability check in front of every journal request. The first successful check stores the
 * service's answers as flags under the mutex, and later calls reuse them without asking again. The
 * verify methods for single features run that same check first and then test their own flag.
 */
#include "KessaCore/client/journal/CloudJournalTransport.h"

#include "KessaCore/client/procedures/AccountProcedures.h"
#include "KessaCore/records/KessaFailure.h"

namespace kessa {
namespace {

// An absent value compares unequal to 1, so a capability the service does not mention counts as
// unsupported.
bool confirms(const std::optional<std::int64_t>& value) { return value == 1; }

}  // namespace

void CloudJournalTransport::verifySupport(std::stop_token stop) {
  {
    // The lock is released before the network call, so a slow reply does not block other threads.
    // Several first callers may therefore each ask, and each stores its own answer.
    MutexLock lock(mutex_);
    if (verified_) return;
  }
  Capabilities capabilities;
  try {
    capabilities = client_.call(AccountProcedures::capabilities(), stop);
  } catch (const KessaFailure& failure) {
    // These two answers are taken to mean that the service lacks the procedure; other failures
    // pass through unchanged. In both cases `verified_` stays false, so the next call asks again.
    if (failure.is(KessaFailure::kInvalidInput) || failure.is(KessaFailure::kNotFound)) {
      throw KessaFailure(KessaFailure::kUnsupported, kNoProcedure);
    }
    throw;
  }
  if (capabilities.mutationReplay != 1) throw KessaFailure(KessaFailure::kUnsupported, kNoReplay);
  MutexLock lock(mutex_);
  // Set under the same lock as the four flags, so a thread that sees `verified_` true also sees
  // the flags that belong to it.
  verified_ = true;
  filesystemVerified_ = confirms(capabilities.filesystemJournal);
  cloneVerified_ = confirms(capabilities.immutableFileClone);
  timesVerified_ = confirms(capabilities.fileModificationTimes);
  contentTimesVerified_ = confirms(capabilities.contentModificationTimes);
}

// `flag` selects which member to test. It is read only after verifySupport returns, because before
// that it does not yet reflect an answer from the service.
void CloudJournalTransport::verifyCapability(bool CloudJournalTransport::*flag, const char* message,
                                             std::stop_token stop) {
  verifySupport(stop);
  MutexLock lock(mutex_);
  if (!(this->*flag)) throw KessaFailure(KessaFailure::kUnsupported, message);
}

void CloudJournalTransport::verifyFileSystemSupport(std::stop_token stop) {
  verifyCapability(&CloudJournalTransport::filesystemVerified_, kNoStableIdentities, stop);
}

void CloudJournalTransport::verifyCloneSupport(std::stop_token stop) {
  verifyCapability(&CloudJournalTransport::cloneVerified_, kNoCloneSupport, stop);
}

void CloudJournalTransport::verifyModificationTimes(std::stop_token stop) {
  verifyCapability(&CloudJournalTransport::timesVerified_, kNoModificationTimes, stop);
}

void CloudJournalTransport::verifyContentModificationTimes(std::stop_token stop) {
  verifyCapability(&CloudJournalTransport::contentTimesVerified_, kNoContentModificationTimes,
                   stop);
}

Bytes CloudJournalTransport::execute(const JournalRequest& request, std::stop_token stop) {
  verifySupport(stop);
  return client_.sendJournal(request, {}, stop);
}

Bytes CloudJournalTransport::execute(const JournalRequest& request, const UploadObserver& onUpload,
                                     std::stop_token stop) {
  verifySupport(stop);
  return client_.sendJournal(request, onUpload, stop);
}

}  // namespace kessa
