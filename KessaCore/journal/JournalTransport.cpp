/*
 * Supplies the behaviour a transport gets without overriding these methods: each capability check
 * throws with its own message, so a capability counts as absent until an implementation confirms
 * it.
 */
#include "KessaCore/journal/JournalTransport.h"

#include "KessaCore/records/KessaFailure.h"

namespace kessa {

void JournalTransport::verifyFileSystemSupport(std::stop_token) {
  throw KessaFailure(KessaFailure::kUnsupported, kNoFileSystemSupport);
}

void JournalTransport::verifyCloneSupport(std::stop_token) {
  throw KessaFailure(KessaFailure::kUnsupported, kNoCloneSupport);
}

void JournalTransport::verifyModificationTimes(std::stop_token) {
  throw KessaFailure(KessaFailure::kUnsupported, kNoModificationTimes);
}

void JournalTransport::verifyContentModificationTimes(std::stop_token) {
  throw KessaFailure(KessaFailure::kUnsupported, kNoContentModificationTimes);
}

// Virtual dispatch leads to the subclass's form without an observer, so no progress is reported.
Bytes JournalTransport::execute(const JournalRequest& request, const UploadObserver&,
                                std::stop_token stop) {
  return execute(request, stop);
}

}  // namespace kessa
