// The helper's end of the mount channel to its journal host child: request frames written to
// the host's standard input, reply frames read from its standard output. Several exchanges may be
// in flight at once, one per calling thread: each request carries an "id" of its own and its
// reply is found by the id it names back, or, from a host that names none (one that answers in
// order), as the oldest request still waiting. Whichever waiting caller finds nobody reading
// reads the replies, hands each to its caller, and passes the reading on once its own came, so
// a caller alone on the channel reads its own reply as a plain exchange would. A broken exchange
// leaves the pipes out of step, so the first one that breaks fails every exchange in flight and
// makes every later call fail with EIO without touching them. Every EIO it returns is named in
// its IoErrorLog, once per cause.
//
// A write a handle makes without asking for it to be synced may be held back (hold()) and sent
// with the writes that continue it as one request, so that a client writing 4 KiB at a time
// does not make one journal change per piece. The held bytes go before any other exchange of
// the bridge, and no request is sent while they are in flight, so every request the host
// answers that began after the write sees them; they also go when the handle syncs or closes
// (flush()), when they reach MountChannel::kMaximumIO, and once no write has continued them for
// the bridge's idle time; a held write's failure is kept in its handle's WriteFailure, and the
// handle's writes waiting behind one that failed are never sent. A held write that is complete
// (full, or not continued by the handle's next write) is sent by the bridge's own thread while
// the writer goes on, so a large copy's next mebibyte is taken while the host journals the one
// before; at most one such write waits to be sent, and hold() waits while it does. A crash of
// the helper loses only held writes, which nobody was told were synced.
//
// With a content region (the host's descriptor 4), every call takes a free slot of it
// (ContentSlots) and its requests name that slot, so requests in flight together never share
// one; once a reply named its request's slot back (the host holds the region), a write's data
// goes into the slot instead of the frame, and a read's reply may put its data there too. A
// reply naming another slot, data in a slot beside data in the frame, or more data than the
// request asked for breaks the bridge as a reply that cannot be read does. A host that never
// names a slot back is served in the frame's own form (docs/mount-frames.md, "Content outside
// the frame"). readInPlace() hands out a read's data where it arrived, its slot named by no
// other request meanwhile, so the FUSE reply is written from the slot itself.
//
// Safe for concurrent use; no time limit on an exchange. A call waits for a free slot before it
// waits for the exchange, never the other way round. One thread of its own sends the complete
// writes and those left idle.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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
  // Stops the sender; a write still held is not sent (every handle flushes at its close).
  ~JournalBridge();
  JournalBridge(const JournalBridge&) = delete;
  JournalBridge& operator=(const JournalBridge&) = delete;

  // How long a held write waits for the write that continues it.
  static constexpr std::chrono::milliseconds kHeldWriteIdle{100};

  // Ends the host's input now, also while exchanges wait for their replies: the request pipe is
  // swapped in place for /dev/null, so the host sees the end of its input, a later request goes
  // nowhere and the replies' read ends with the host's output (EIO). Safe from any thread; later
  // calls do nothing. Throws std::system_error when /dev/null cannot be opened.
  void endInput();

  // Sends `request` and reads its reply into `reply` (also when its status is not 0). Returns
  // the error of the reply's status (errorFor), or: EINVAL for a request body over
  // MountChannel::kMaximumFrame (nothing written); EIO when the write fails or the reply cannot be
  // read, decoded or matched to its request or slot, for every exchange in flight when one of
  // these happens, and for every call after that. Throws
  // kessa::EncodingError for a request that cannot be encoded (nothing written). A read's bytes
  // that fit in `into` are decoded or copied straight into it (BridgeResponse::placed). With
  // `writes`, a write of a handle: refused with the handle's first failed write, if any, without
  // being sent, and its own failure recorded there once its reply came. A write held back is
  // sent first (see hold()); `writes` is looked at after it.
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
  // MountChannel::kMaximumIO bytes. A held write it does not continue goes to the sender first,
  // and so does a held write that reaches that size; waits while another write waits for the
  // sender. Returns the handle's first failed write, if any (then `write` is not taken). Never
  // sends itself. `writes` must stay alive until flush(writes) returned.
  std::error_code hold(BridgeRequest write, WriteFailure& writes);
  // Sends the writes waiting for `writes`' handle, if any, after those waiting before them and
  // once the one in flight is answered, and returns the first error of the handle's writes it
  // sent (none when it sent none or they succeeded; the error is also kept in `writes`). With
  // `synced`, the handle's last waiting "write" asks the host to make it durable before its
  // reply ("sync"), and `*synced` becomes true once it did; it is left as it is otherwise.
  std::error_code flush(WriteFailure& writes, bool* synced = nullptr);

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
  // One exchange waiting for its reply, owned by the caller's stack while it waits.
  struct Pending {
    const BridgeRequest& request;
    BridgeResponse& reply;
    std::span<std::uint8_t> into;
    const Lease& lease;
    Placing placing;
    bool done = false;
    std::error_code error;  // EIO when the channel broke before the reply was read
  };

  // One whole exchange of `request`, naming `lease`'s slot: sent, then its reply read (by this
  // thread or whichever is reading). The lock is given up while the frame is written and while
  // the reply is waited for. Throws kessa::EncodingError for a request that cannot be encoded
  // (nothing written).
  std::error_code locked(const BridgeRequest& request, BridgeResponse& reply,
                         std::span<std::uint8_t> into, const Lease& lease, Placing placing)
      REQUIRES(mutex_);
  // Reads replies and hands each to its exchange until `mine` has its reply or the channel
  // broke; the reader's role is this thread's meanwhile.
  void readUntil(const Pending& mine) REQUIRES(mutex_);
  // The exchange in flight a reply naming `id` (none: the host names none) belongs to; null
  // when no exchange waits for it.
  Pending* pendingFor(std::optional<std::int64_t> id) REQUIRES(mutex_);
  // Decodes the reply `body` for `target`, checking its slot (receive()); false when the reply
  // cannot be read or does not fit its request, with why in `why`. `target` waits meanwhile.
  bool deliver(kessa::ByteView body, Pending& target, const char*& why);
  // Fails every exchange in flight and every later one with EIO, `why` named once.
  void breakChannel(const char* why) REQUIRES(mutex_);
  // The slot of `lease` as `request` names it, with the write's data of `request` put in it
  // once the host holds the region; none without a region. The lease's holder alone uses it.
  std::optional<BridgeSlot> slotFor(const BridgeRequest& request, const Lease& lease);
  // Whether `reply`'s slot and data in it fit `request`, which named `lease`'s slot; hands
  // that data over as `placing` says (BridgeResponse::placed when it went into `into`).
  bool receive(const BridgeRequest& request, const Lease& lease, BridgeResponse& reply,
               std::span<std::uint8_t> into, Placing placing);
  // An EIO to be named in the log once the exchange's lock is given up.
  struct Cause {
    std::string operation;
    std::string subject;
    std::string text;
  };
  // The cause of an EIO that `locked` just returned for `request`, `wasBroken` before it.
  Cause causeOf(const BridgeRequest& request, const BridgeResponse& reply, bool wasBroken) const
      REQUIRES(mutex_);
  struct Held {
    BridgeRequest request;
    WriteFailure* writes = nullptr;
    std::chrono::steady_clock::time_point last;  // when the latest piece joined it
  };
  // Sends `held` naming `lease`'s slot, no other held write in flight meanwhile, keeps its
  // failure in its handle and returns that failure, with the cause of an EIO in `causes`; a
  // failure drops the handle's writes waiting after it.
  std::error_code send(const Held& held, std::vector<Cause>& causes, const Lease& lease)
      REQUIRES(mutex_);
  // Sends the writes waiting when it is called (the complete one first, then the one held), in
  // order, each once no held write is in flight.
  void sendHeld(std::vector<Cause>& causes, const Lease& lease) REQUIRES(mutex_);
  // Waits until no held write is in flight.
  void awaitHeld() REQUIRES(mutex_);
  // The next write waiting to be sent, taken from where it waited: the complete one, else the
  // held one (with `dueOnly`, only once it has waited its idle time).
  std::optional<Held> takeHeld(bool dueOnly) REQUIRES(mutex_);
  // Moves the held write to wait for the sender, once the write waiting before it is taken.
  void complete() REQUIRES(mutex_);
  void note(const std::vector<Cause>& causes);
  // The sender's loop: the complete writes, and the held one once idle.
  void sendWaiting(std::stop_token stop);

  // Constant after construction: the descriptor number input_ keeps for its whole life; the
  // content region's slots (null without a region; own synchronisation, each slot's bytes used
  // by its lease's holder).
  const int inputFd_;
  const std::unique_ptr<ContentSlots> slots_;
  IoErrorLog ioErrors_;  // own synchronisation

  std::atomic<bool> inputEnded_{false};
  // Set once a reply named its request's slot back; only ever goes from false to true.
  std::atomic<bool> hostHoldsRegion_{false};

  kessa::Mutex sending_;  // held while one request frame is written
  kessa::UniqueFd input_ GUARDED_BY(sending_);

  kessa::Mutex mutex_;  // the exchanges in flight, never held across a read or write of a pipe
  bool broken_ GUARDED_BY(mutex_) = false;
  const char* brokenBy_ GUARDED_BY(mutex_) = "";  // why, once broken_
  std::int64_t nextId_ GUARDED_BY(mutex_) = 1;
  std::map<std::int64_t, Pending*> pending_ GUARDED_BY(mutex_);
  // Whether a thread holds the reader's role; output_ and replyBuffer_ are its alone.
  bool reading_ GUARDED_BY(mutex_) = false;
  std::optional<Held> held_ GUARDED_BY(mutex_);      // taking the pieces that continue it
  std::optional<Held> complete_ GUARDED_BY(mutex_);  // sent before held_
  bool heldInFlight_ GUARDED_BY(mutex_) = false;
  // Every change of the above: a reply handed over, the reader's role given up, a held write
  // sent or taken to be sent, the channel broken.
  std::condition_variable_any changed_;
  const std::chrono::milliseconds idle_;
  std::condition_variable_any heldChanged_;  // held_ or complete_ came

  // The reader's: the host's output, and the reply frames' buffer kept from exchange to
  // exchange (a mebibyte reply reuses the pages of the one before instead of a fresh,
  // zero-filled allocation).
  kessa::UniqueFd output_;
  kessa::Bytes replyBuffer_;

  // Declared last: stopped and joined before the rest goes.
  std::jthread sender_;
};

}  // namespace nativemount
