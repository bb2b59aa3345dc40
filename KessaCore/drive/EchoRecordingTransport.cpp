#include "KessaCore/drive/EchoRecordingTransport.h"

namespace kessa {

Bytes EchoRecordingTransport::execute(const JournalRequest& request, std::stop_token stop) {
  Bytes reply = inner_->execute(request, stop);
  echoes_.note(request, reply);
  return reply;
}

Bytes EchoRecordingTransport::execute(const JournalRequest& request, const UploadObserver& onUpload,
                                      std::stop_token stop) {
  Bytes reply = inner_->execute(request, onUpload, stop);
  echoes_.note(request, reply);
  return reply;
}

}  // namespace kessa
