// The way saved changes reach the service: checks that the service can take what is about to
// be sent, and the sending of one JournalRequest. The replay of the write journal and imports
// use it; CloudJournalTransport (KessaCore/client/journal) is the service's implementation.
// Implementations say their own thread-safety; every operation may block and takes a stop
// token. An implementation that overrides only one form of execute adds
// `using JournalTransport::execute;`.
#pragma once

#include <stop_token>

#include "KessaCore/journal/JournalRequest.h"
#include "KessaCore/records/UploadBodyProgress.h"
#include "platform/Bytes.h"

namespace kessa {

class JournalTransport {
 public:
  virtual ~JournalTransport() = default;

  // Returns when the service replays saved changes safely (idempotency keys honoured); throws
  // KessaFailure 501 when it does not, and the failures of asking.
  virtual void verifySupport(std::stop_token stop) = 0;
  // Each returns when the service confirmed that capability and throws KessaFailure 501 (or
  // verifySupport's failures) otherwise. The defaults confirm nothing: they throw 501 with the
  // capability's message.
  virtual void verifyFileSystemSupport(std::stop_token stop);         // stable file identities
  virtual void verifyCloneSupport(std::stop_token stop);              // immutable file clones
  virtual void verifyModificationTimes(std::stop_token stop);         // dates of metadata changes
  virtual void verifyContentModificationTimes(std::stop_token stop);  // dates of saved content

  // Sends `request` once and returns the reply body. Throws the service's and the transport's
  // failures unchanged; never retries.
  virtual Bytes execute(const JournalRequest& request, std::stop_token stop) = 0;
  // The same, reporting the body's progress to `onUpload`, which may be called on another
  // thread. The default ignores `onUpload`.
  virtual Bytes execute(const JournalRequest& request, const UploadObserver& onUpload,
                        std::stop_token stop);

  // The messages of the unconfirmed capabilities, shown as they stand.
  static constexpr const char* kNoFileSystemSupport =
      "This transport has not confirmed stable filesystem identities. Pending files have been "
      "preserved.";
  static constexpr const char* kNoCloneSupport =
      "Update the storage server before uploading recovered file copies.";
  static constexpr const char* kNoModificationTimes =
      "Update the storage server before uploading saved modification dates.";
  static constexpr const char* kNoContentModificationTimes =
      "Update the storage server before uploading saved files with their original dates.";
};

}  // namespace kessa
