/*
 * Both send forms go through one helper, which takes a ledger ticket before the wrapped transport
 * runs and gives it back with the reply, or with null when the send throws.
 */
#include "KessaCore/drive/EchoRecordingTransport.h"

namespace kessa {

Bytes EchoRecordingTransport::execute(const JournalRequest& request, std::stop_token stop) {
  return recorded(request, [&] { return inner_->execute(request, stop); });
}

Bytes EchoRecordingTransport::execute(const JournalRequest& request, const UploadObserver& onUpload,
                                      std::stop_token stop) {
  return recorded(request, [&] { return inner_->execute(request, onUpload, stop); });
}

template <class Send>
Bytes EchoRecordingTransport::recorded(const JournalRequest& request, Send send) {
  const std::uint64_t ticket = echoes_.begin();
  try {
    Bytes reply = send();
    echoes_.finish(ticket, request, &reply);
    return reply;
  } catch (...) {
    // The ticket is given back here too, and the rethrow leaves the caller the original failure.
    echoes_.finish(ticket, request, nullptr);
    throw;
  }
}

}  // namespace kessa
