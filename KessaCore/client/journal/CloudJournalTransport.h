// The journal transport of the service: asks the service once for its capabilities (the first
// successful answer is kept for the object's life; a failed or refused one is not), and sends
// each request through KessaClient::sendJournal with its id as idempotency key.
//
// Safe for concurrent use: a mutex guards the flags and is never held across a request. Two
// first checks that overlap each ask the service; the later answer is kept. The client must
// outlive the object.
#pragma once

#include <stop_token>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/journal/JournalTransport.h"
#include "platform/Mutex.h"

namespace kessa {

class CloudJournalTransport final : public JournalTransport {
 public:
  // Sends nothing.
  explicit CloudJournalTransport(KessaClient& client) : client_(client) {}

  KessaClient& client() const { return client_; }

  // Returns at once once verified. Otherwise asks "capabilities": "mutationReplay" 1 verifies
  // and fixes the four capabilities (each confirmed only by the integer 1); another value throws
  // KessaFailure 501 kNoReplay; a 400 or 404 answer throws 501 kNoProcedure; other failures
  // (statuses, transport, a reply without an integer "mutationReplay") pass through. Nothing is
  // remembered after a failure.
  void verifySupport(std::stop_token stop) override;
  // verifySupport(), then 501 with the capability's message unless the service confirmed it.
  void verifyFileSystemSupport(std::stop_token stop) override;
  void verifyCloneSupport(std::stop_token stop) override;
  void verifyModificationTimes(std::stop_token stop) override;
  void verifyContentModificationTimes(std::stop_token stop) override;

  // verifySupport() (its failure sends nothing), then KessaClient::sendJournal once; its reply
  // body, or its failure unchanged.
  Bytes execute(const JournalRequest& request, std::stop_token stop) override;
  Bytes execute(const JournalRequest& request, const UploadObserver& onUpload,
                std::stop_token stop) override;

  static constexpr const char* kNoReplay =
      "Update the storage server before replaying local writes.";
  static constexpr const char* kNoProcedure =
      "This server does not support safe write replay. Update it before uploading pending "
      "changes.";
  static constexpr const char* kNoStableIdentities =
      "Update the storage server to support stable filesystem identities before uploading "
      "pending files.";

 private:
  // verifySupport(), then 501 `message` unless `flag` is set.
  void verifyCapability(bool CloudJournalTransport::*flag, const char* message,
                        std::stop_token stop);

  KessaClient& client_;

  Mutex mutex_;
  bool verified_ GUARDED_BY(mutex_) = false;
  bool filesystemVerified_ GUARDED_BY(mutex_) = false;
  bool cloneVerified_ GUARDED_BY(mutex_) = false;
  bool timesVerified_ GUARDED_BY(mutex_) = false;
  bool contentTimesVerified_ GUARDED_BY(mutex_) = false;
};

}  // namespace kessa
