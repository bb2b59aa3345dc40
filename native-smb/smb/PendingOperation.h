// One request answered asynchronously (a waiting CHANGE_NOTIFY or a blocking LOCK). Immutable
// after Connection::beginAsync made it, except the cancel signal, which fires at most once and is
// safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "native-smb/smb/wire/FileId.h"
#include "native-smb/smb/wire/NtStatus.h"

namespace smb {

struct PendingOperation {
  std::uint16_t command = 0;
  std::uint64_t messageId = 0;
  std::uint64_t asyncId = 0;
  FileId file{};
  // The final reply's status when `file` closes first; none: the request ends without a reply.
  std::optional<NtStatus> answerOnClose;
  // Fired by CANCEL, the close of `file`, or the end of the connection: the task that would
  // complete the request stops and sends nothing.
  std::stop_source cancel;
};

}  // namespace smb
