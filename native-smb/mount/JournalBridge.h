// The helper's end of the mount channel to its journal host child: one request frame written to
// the host's standard input, one reply frame read from its standard output, strictly one
// exchange at a time, replies matched to requests by order alone. A broken exchange leaves the
// pipes out of step, so the first one that breaks makes every later call fail with EIO without
// touching them. Every EIO it returns is named in its IoErrorLog, once per cause.
//
// A write a handle makes without asking for it to be synced may be held back (hold()) and sent
// with the writes that continue it as one request, so that a client writing 4 KiB at a time
// does not make one journal change per piece. The held bytes go before any other exchange of
// the bridge (so every request the host answers sees them), when the handle syncs or closes
// (flush()), when they reach MountChannel::kMaximumIO, and once no write has continued them for
// the bridge's idle time; a held write's failure is kept in its handle's WriteFailure. A crash
// of the helper loses only held writes, which nobody was told were synced.
//
// With a content region (the host's descriptor 4), every call takes a free slot of it
// (ContentSlots) and its requests name that slot; once a reply named its request's slot back
// (the host holds the region), a write's data goes into the slot instead of the frame, and a
// read's reply may put its data there too. A reply naming another slot, data in a slot beside
// data in the frame, or more data than the request asked for breaks the bridge as a reply that
// cannot be read does. A host that never names a slot back is served in the frame's own form
// (docs/mount-frames.md, "Content outside the frame"). readInPlace() hands out a read's data
// where it arrived, its slot named by no other request meanwhile, so the FUSE reply is written
// from the slot itself.
//
// Safe for concurrent use; no time limit on an exchange. A call waits for a free slot before it
// waits for the exchange, never the other way round. One thread of its own sends the writes
// left idle.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "native-smb/mount/BridgeMessages.h"
#include "native-smb/mount/ContentSlots.h"
#include "native-smb/mount/IoErrorLog.h"
#include "native-smb/mount/WriteFailure.h"
#include "platform/ContentRegion.h"
#include "platform/Mutex.h"
#include "platform/UniqueFd.h"

namespace nativemount {

class JournalBridge {
 public:
  // Writes to `input` (the host's standard input) and reads from `output` (its standard output);
  // each cause of an EIO it or its files return is written once to `log`.
  // A held write is sent once no write continued it for `idle`. Data may cross through
  // `region`, which the host was handed too (see above).
  JournalBridge(kessa::UniqueFd input, kessa::UniqueFd output,
                IoErrorLog::Sink log = IoErrorLog::standardError,
                std::chrono::milliseconds idle = kHeldWriteIdle,
                std::optional<kessa::ContentRegion> region = std::nullopt);
  // Stops the idle sender; a write still held is not sent (every handle flushes at its close).
  ~JournalBridge();
  JournalBridge(const JournalBridge&) = delete;
  JournalBridge& operator=(const JournalBridge&) = delete;

  // How long a held write waits for the write that continues it.
  static constexpr std::chrono::milliseconds kHeldWriteIdle{100};

  // Ends the host's input now, also while an exchange waits for its reply: the request pipe is
  // swapped in place for /dev/null, so the host sees the end of its input, a later request goes
  // nowhere and its reply read ends with the host's output (EIO). Safe from any thread; later
  // calls do nothing. Throws std::system_error when /dev/null cannot be opened.
  void endInput();

  // Sends `request` and reads its reply into `reply` (also when its status is not 0). Returns
  // the error of the reply's status (errorFor), or: EINVAL for a request body over
  // MountChannel::kMaximumFrame (nothing written); EIO when the write fails or the reply cannot be
  // read, decoded or matched to its slot, and for every call after that. Throws
  // kessa::EncodingError for a request that cannot be encoded (nothing written). A read's bytes
  // that fit in `into` are decoded or copied straight into it (BridgeResponse::placed). With
  // `writes`, a write of a handle: refused with the handle's first failed write, if any, without
  // being sent, and its own failure recorded there before the next exchange begins. A write held
  // back is sent first (see hold()); `writes` is looked at after it.
  std::error_code call(const BridgeRequest& request, BridgeResponse& reply,
                       std::span<std::uint8_t> into = {}, WriteFailure* writes = nullptr);

  // Sends `read` (a "read" or "streamRead" request) and calls `use` once with its reply's data
  // where it arrived, outside the exchange's lock: in the request's slot, which no other request
  // names until `use` returns, or in the reply's frame. Returns the errors call() returns, and
  // then does not call `use`; an exception of `use` passes through. `use` must not call this
  // bridge: the slot it holds may be the one that call waits for.
  using ReadUse = std::function<void(std::span<const std::uint8_t>)>;
  std::error_code readInPlace(const BridgeRequest& read, const ReadUse& use);

  // Takes `write` (a "write" or "streamWrite" request with bytes, of the handle whose failures
  // `writes` keeps) to be sent later, joined to the held write it continues: the same handle,
  // operation, inode and stream, starting where the held bytes end, together at most
  // MountChannel::kMaximumIO bytes. A held write it does not continue is sent first. Returns the
  // handle's first failed write, if any (then `write` is not taken), including one that was
  // held and failed just now. `writes` must stay alive until flush(writes) returned.
  std::error_code hold(BridgeRequest write, WriteFailure& writes);
  // Sends the write held for `writes`' handle, if any, and returns its error (none when
  // nothing was held for it or it succeeded; the error is also kept in `writes`).
  std::error_code flush(WriteFailure& writes);

  // The POSIX error of a reply status: none for 0; EINVAL for 400 and 422; EACCES for 401 to
  // 403; ENOENT for 404; EBUSY for 409 and 412; ENOTSUP for 501; ENOSPC for 507; EIO otherwise.
  static std::error_code errorFor(std::int64_t status);

  // Where the EIOs of this bridge and of the files over it are named, each cause once.
  IoErrorLog& ioErrors() { return ioErrors_; }

 private:
  using Lease = std::optional<ContentSlots::Lease>;
  // A free slot of the region, none without one (see ContentSlots::take).
  Lease takeSlot();
  // How the data of a read's reply in its slot is handed over.
  enum class Placing {
    kCopied,  // into the caller's buffer when it fits there, else into the reply's bytes
    kLeft,    // left in the slot (BridgeResponse::slotBytes counts it)
  };
  // call() once the exchange lock is held, the request naming `lease`'s slot.
  // Throws kessa::EncodingError for a request that cannot be encoded (nothing written).
  std::error_code locked(const BridgeRequest& request, BridgeResponse& reply,
                         std::span<std::uint8_t> into, const Lease& lease, Placing placing)
      REQUIRES(mutex_);
  std::error_code exchange(kessa::ByteView body, BridgeResponse& reply,
                           std::span<std::uint8_t> into) REQUIRES(mutex_);
  // The slot of `lease` as `request` names it, with the write's data of `request` put in it
  // once the host holds the region; none without a region.
  std::optional<BridgeSlot> slotFor(const BridgeRequest& request, const Lease& lease)
      REQUIRES(mutex_);
  // Whether `reply`'s slot and data in it fit `request`, which named `lease`'s slot; hands
  // that data over as `placing` says (BridgeResponse::placed when it went into `into`).
  bool receive(const BridgeRequest& request, const Lease& lease, BridgeResponse& reply,
               std::span<std::uint8_t> into, Placing placing) REQUIRES(mutex_);
  // An EIO to be named in the log once the exchange's lock is given up.
  struct Cause {
    std::string operation;
    std::string subject;
    std::string text;
  };
  // The cause of an EIO that `locked` just returned for `request`, `wasBroken` before it.
  Cause causeOf(const BridgeRequest& request, const BridgeResponse& reply, bool wasBroken) const
      REQUIRES(mutex_);
  // Sends the held write, if any, naming `lease`'s slot, keeps its failure in its handle and
  // returns that failure, with the cause of an EIO in `causes`.
  std::error_code sendHeld(std::vector<Cause>& causes, const Lease& lease) REQUIRES(mutex_);
  // Whether the held write has waited its idle time.
  bool heldIsDue() const REQUIRES(mutex_);
  void note(const std::vector<Cause>& causes);
  // The idle sender's loop.
  void sendIdle(std::stop_token stop);

  struct Held {
    BridgeRequest request;
    WriteFailure* writes = nullptr;
    std::chrono::steady_clock::time_point last;  // when the latest piece joined it
  };

  // Constant after construction: the descriptor number input_ keeps for its whole life; the
  // content region's slots (null without a region; own synchronisation, each slot's bytes used
  // by its lease's holder).
  const int inputFd_;
  const std::unique_ptr<ContentSlots> slots_;
  IoErrorLog ioErrors_;  // own synchronisation

  std::atomic<bool> inputEnded_{false};

  kessa::Mutex mutex_;  // held for one whole exchange
  kessa::UniqueFd input_ GUARDED_BY(mutex_);
  kessa::UniqueFd output_ GUARDED_BY(mutex_);
  bool broken_ GUARDED_BY(mutex_) = false;
  const char* brokenBy_ GUARDED_BY(mutex_) = "";  // why, once broken_
  bool hostHoldsRegion_ GUARDED_BY(mutex_) = false;
  // The reply frames' buffer, kept from exchange to exchange: a mebibyte reply reuses the pages
  // of the one before instead of a fresh, zero-filled allocation.
  kessa::Bytes replyBuffer_ GUARDED_BY(mutex_);
  std::optional<Held> held_ GUARDED_BY(mutex_);
  const std::chrono::milliseconds idle_;
  std::condition_variable_any heldChanged_;
  // Declared last: stopped and joined before the rest goes.
  std::jthread idleSender_;
};

}  // namespace nativemount
