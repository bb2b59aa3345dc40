// The helper's end of the mount channel to its journal host child: one request frame written to
// the host's standard input, one reply frame read from its standard output, strictly one
// exchange at a time, replies matched to requests by order alone. A broken exchange leaves the
// pipes out of step, so the first one that breaks makes every later call fail with EIO without
// touching them. Every EIO it returns is named in its IoErrorLog, once per cause. Safe for
// concurrent use; no time limit on an exchange.
#pragma once

#include <atomic>
#include <span>
#include <system_error>

#include "native-smb/mount/BridgeMessages.h"
#include "native-smb/mount/IoErrorLog.h"
#include "native-smb/mount/WriteFailure.h"
#include "platform/Mutex.h"
#include "platform/UniqueFd.h"

namespace nativemount {

class JournalBridge {
 public:
  // Writes to `input` (the host's standard input) and reads from `output` (its standard output);
  // each cause of an EIO it or its files return is written once to `log`.
  JournalBridge(kessa::UniqueFd input, kessa::UniqueFd output,
                IoErrorLog::Sink log = IoErrorLog::standardError)
      : inputFd_(input.get()),
        ioErrors_(std::move(log)),
        input_(std::move(input)),
        output_(std::move(output)) {}

  // Ends the host's input now, also while an exchange waits for its reply: the request pipe is
  // swapped in place for /dev/null, so the host sees the end of its input, a later request goes
  // nowhere and its reply read ends with the host's output (EIO). Safe from any thread; later
  // calls do nothing. Throws std::system_error when /dev/null cannot be opened.
  void endInput();

  // Sends `request` and reads its reply into `reply` (also when its status is not 0). Returns
  // the error of the reply's status (errorFor), or: EINVAL for a request body over
  // MountChannel::kMaximumFrame (nothing written); EIO when the write fails or the reply cannot be
  // read or decoded, and for every call after that. Throws kessa::EncodingError for a request that
  // cannot be encoded (nothing written).
  // A read's bytes that fit in `into` are decoded straight into it (BridgeResponse::placed).
  // With `writes`, a write of a handle: refused with the handle's first failed write, if any,
  // without being sent, and its own failure recorded there before the next exchange begins.
  std::error_code call(const BridgeRequest& request, BridgeResponse& reply,
                       std::span<std::uint8_t> into = {}, WriteFailure* writes = nullptr);

  // The POSIX error of a reply status: none for 0; EINVAL for 400 and 422; EACCES for 401 to
  // 403; ENOENT for 404; EBUSY for 409 and 412; ENOTSUP for 501; ENOSPC for 507; EIO otherwise.
  static std::error_code errorFor(std::int64_t status);

  // Where the EIOs of this bridge and of the files over it are named, each cause once.
  IoErrorLog& ioErrors() { return ioErrors_; }

 private:
  // call() once the exchange lock is held.
  std::error_code locked(kessa::ByteView body, BridgeResponse& reply, std::span<std::uint8_t> into)
      REQUIRES(mutex_);
  std::error_code exchange(kessa::ByteView body, BridgeResponse& reply,
                           std::span<std::uint8_t> into) REQUIRES(mutex_);

  // Constant after construction: the descriptor number input_ keeps for its whole life.
  const int inputFd_;
  IoErrorLog ioErrors_;  // own synchronisation

  std::atomic<bool> inputEnded_{false};

  kessa::Mutex mutex_;  // held for one whole exchange
  kessa::UniqueFd input_ GUARDED_BY(mutex_);
  kessa::UniqueFd output_ GUARDED_BY(mutex_);
  bool broken_ GUARDED_BY(mutex_) = false;
  // The reply frames' buffer, kept from exchange to exchange: a mebibyte reply reuses the pages
  // of the one before instead of a fresh, zero-filled allocation.
  kessa::Bytes replyBuffer_ GUARDED_BY(mutex_);
};

}  // namespace nativemount
