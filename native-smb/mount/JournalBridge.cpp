/*
 * Exchanges requests and replies with the journal host, several in flight at once. An exchange
 * enters itself in pending_ under an id, writes its frame and waits, while one waiting caller at a
 * time reads replies and hands each to the exchange it answers. Writes given to hold() are joined
 * where they follow on, and go out ahead of a later call, on flush() or from the sender thread
 * after an idle time. mutex_ guards the shared state and is given up around input and output. A
 * broken channel stays broken, and later exchanges fail with EIO.
 */
#include "native-smb/mount/JournalBridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "native-smb/mount/JournalFilesystem.h"
#include "platform/HttpStatus.h"
#include "platform/Json.h"
#include "platform/MountChannel.h"

namespace nativemount {
namespace {

std::error_code posix(int number) { return {number, std::generic_category()}; }

bool isWrite(const BridgeRequest& request) {
  return request.operation == "write" || request.operation == "streamWrite";
}

bool isRead(const BridgeRequest& request) {
  return request.operation == "read" || request.operation == "streamRead";
}

}  // namespace

// Without a region slots_ is null, takeSlot() gives no lease and all data travels in the JSON
// body. inputFd_ keeps the descriptor's number for endInput().
JournalBridge::JournalBridge(kessa::UniqueFd input, kessa::UniqueFd output, IoErrorLog::Sink log,
                             std::chrono::milliseconds idle,
                             std::optional<kessa::ContentRegion> region)
    : inputFd_(input.get()),
      slots_(region ? std::make_unique<ContentSlots>(std::move(*region)) : nullptr),
      ioErrors_(std::move(log)),
      input_(std::move(input)),
      idle_(idle),
      output_(std::move(output)),
      sender_([this](std::stop_token stop) { sendWaiting(stop); }) {}

JournalBridge::~JournalBridge() {
  sender_.request_stop();
  sender_.join();
}

// A status without an error of its own becomes EIO, the one error whose cause the callers also
// log.
std::error_code JournalBridge::errorFor(std::int64_t status) {
  using kessa::HttpStatus;
  switch (status) {
    case 0:
      return {};
    case HttpStatus::kBadRequest:
    case HttpStatus::kUnprocessableContent:
      return posix(EINVAL);
    case HttpStatus::kUnauthorized:
    case HttpStatus::kPaymentRequired:
    case HttpStatus::kForbidden:
      return posix(EACCES);
    case HttpStatus::kNotFound:
      return posix(ENOENT);
    case HttpStatus::kConflict:
    case HttpStatus::kPreconditionFailed:
      return posix(EBUSY);
    case HttpStatus::kNotImplemented:
      return posix(ENOTSUP);
    case HttpStatus::kInsufficientStorage:
      return posix(ENOSPC);
    default:
      return posix(EIO);
  }
}

void JournalBridge::endInput() {
  // Only the first call does the work. Frames written afterwards go to /dev/null.
  if (inputEnded_.exchange(true)) return;
  kessa::UniqueFd nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!nothing.valid()) throw std::system_error(errno, std::generic_category(), "/dev/null");
  // dup3 replaces the descriptor atomically: a writer in another thread never sees it closed
  // or reused by an unrelated file.
  ::dup3(nothing.get(), inputFd_, O_CLOEXEC);
}

JournalBridge::Lease JournalBridge::takeSlot() {
  if (!slots_) return std::nullopt;
  return slots_->take();
}

std::error_code JournalBridge::call(const BridgeRequest& request, BridgeResponse& reply,
                                    std::span<std::uint8_t> into, WriteFailure* writes) {
  // Taken before mutex_: the holders of the slots need that mutex to finish, so waiting for a slot
  // under it could block them for ever.
  const Lease lease = takeSlot();
  std::error_code error;
  std::vector<Cause> causes;  // of EIOs
  {
    kessa::MutexLock lock(mutex_);
    // Writes accepted earlier go out first, so the host handles this request after them. They use
    // the same slot, one exchange after another.
    sendHeld(causes, lease);
    // An error already recorded for the handle is returned in place of sending the request.
    if (writes != nullptr) error = writes->error();
    if (!error) {
      const bool wasBroken = broken_;
      error = locked(request, reply, into, lease, Placing::kCopied);
      if (writes != nullptr) writes->record(error);
      if (error == std::errc::io_error) causes.push_back(causeOf(request, reply, wasBroken));
    }
  }
  note(causes);
  return error;
}

std::error_code JournalBridge::readInPlace(const BridgeRequest& read, const ReadUse& use) {
  const Lease lease = takeSlot();
  BridgeResponse reply;
  std::error_code error;
  std::vector<Cause> causes;  // of EIOs
  {
    kessa::MutexLock lock(mutex_);
    sendHeld(causes, lease);
    const bool wasBroken = broken_;
    // kLeft keeps the data in the slot instead of copying it. `use` then runs on it without
    // mutex_, so other exchanges go on meanwhile.
    error = locked(read, reply, {}, lease, Placing::kLeft);
    if (error == std::errc::io_error) causes.push_back(causeOf(read, reply, wasBroken));
  }
  note(causes);
  if (error) return error;
  // No request names the slot until the lease ends, after `use`.
  if (reply.slotBytes) {
    use(lease->bytes().first(static_cast<std::size_t>(*reply.slotBytes)));
  } else {
    use(reply.bytes);
  }
  return {};
}

std::error_code JournalBridge::hold(BridgeRequest write, WriteFailure& writes) {
  kessa::MutexLock lock(mutex_);
  // A piece joins only if it goes to the same place and starts where the held one ends: 100 bytes
  // held at offset 4096 take a piece at 4196, as long as both together stay within kMaximumIO.
  const bool continues =
      held_ && held_->writes == &writes && held_->request.operation == write.operation &&
      held_->request.inode == write.inode && held_->request.stream == write.stream &&
      held_->request.offset + static_cast<std::int64_t>(held_->request.bytes.size()) ==
          write.offset &&
      held_->request.bytes.size() + write.bytes.size() <=
          static_cast<std::size_t>(kessa::MountChannel::kMaximumIO);
  if (held_ && !continues) complete();
  // Asked after complete(), which may have waited with mutex_ given up while an earlier write of
  // this handle failed.
  if (const std::error_code error = writes.error()) return error;
  if (continues) {
    kessa::Bytes& bytes = held_->request.bytes;
    bytes.insert(bytes.end(), write.bytes.begin(), write.bytes.end());
    held_->last = std::chrono::steady_clock::now();
  } else if (isWrite(write) && !write.bytes.empty()) {
    held_ = Held{std::move(write), &writes, std::chrono::steady_clock::now()};
    heldChanged_.notify_all();
  }
  // A full request goes at once: nothing could join it.
  if (held_ &&
      held_->request.bytes.size() == static_cast<std::size_t>(kessa::MountChannel::kMaximumIO)) {
    complete();
  }
  return {};
}

// complete_ has room for one write, so the caller waits here, with mutex_ given up, until the one
// before has been taken. This bounds what is queued when writes come faster than the host answers
// them.
void JournalBridge::complete() {
  while (complete_) changed_.wait(mutex_);
  complete_ = std::move(held_);
  // Moving from an optional leaves it engaged, so it has to be reset to count as empty.
  held_.reset();
  heldChanged_.notify_all();
}

std::error_code JournalBridge::flush(WriteFailure& writes, bool* synced) {
  const Lease lease = takeSlot();
  std::vector<Cause> causes;
  std::error_code error;
  {
    kessa::MutexLock lock(mutex_);
    // A write of this handle in flight is answered first; then what waits before the handle's
    // own waiting writes goes, in order, and those writes.
    for (;;) {
      awaitHeld();
      const bool mine =
          (complete_ && complete_->writes == &writes) || (held_ && held_->writes == &writes);
      if (!mine) break;
      // The idle time is ignored here. Writes of other handles queued ahead are sent too, which
      // keeps the order.
      std::optional<Held> next = takeHeld(false);
      if (!next) break;
      // The handle's last waiting "write" carries the sync asked for: one exchange.
      const bool last = next->writes == &writes && !(complete_ && complete_->writes == &writes) &&
                        !(held_ && held_->writes == &writes);
      // A "streamWrite" does not carry the sync. `*synced` is set only once the host has accepted
      // a write sent with it, so a caller that finds it still false has had nothing made durable
      // here.
      const bool syncing = synced != nullptr && last && next->request.operation == "write";
      next->request.sync = syncing;
      const std::error_code sent = send(*next, causes, lease);
      // The first error of this handle is the one returned; send() records the errors of other
      // handles with them.
      if (next->writes == &writes && !error) error = sent;
      if (syncing && !sent) *synced = true;
    }
  }
  note(causes);
  return error;
}

// One held write is in flight at a time, which keeps them in order. The wait gives up mutex_, so
// what the caller read before it may have changed.
void JournalBridge::awaitHeld() {
  while (heldInFlight_) changed_.wait(mutex_);
}

std::optional<JournalBridge::Held> JournalBridge::takeHeld(bool dueOnly) {
  std::optional<Held> next;
  // The complete write is older than the held one and so goes first, whatever `dueOnly` says; the
  // idle time applies to the held one alone.
  if (complete_) {
    next = std::move(complete_);
    complete_.reset();
    // Wakes a caller of complete() that waits for this place.
    changed_.notify_all();
  } else if (held_ && (!dueOnly || std::chrono::steady_clock::now() >= held_->last + idle_)) {
    next = std::move(held_);
    held_.reset();
  }
  return next;
}

void JournalBridge::sendHeld(std::vector<Cause>& causes, const Lease& lease) {
  // The complete write and the held one as they are now: writes taken while those are sent
  // began after the caller, which need not wait for them.
  for (int round = 0; round < 2; ++round) {
    awaitHeld();
    const std::optional<Held> next = takeHeld(false);
    if (!next) return;
    // The result is not the caller's: send() records a failure with the handle that made the
    // write.
    send(*next, causes, lease);
  }
}

std::error_code JournalBridge::send(const Held& held, std::vector<Cause>& causes,
                                    const Lease& lease) {
  awaitHeld();
  heldInFlight_ = true;
  BridgeResponse reply;
  std::error_code error;
  // Read before the exchange, so that causeOf() can tell a channel broken earlier from one that
  // breaks now.
  const bool wasBroken = broken_;
  try {
    error = locked(held.request, reply, {}, lease, Placing::kCopied);
    if (error == std::errc::io_error) causes.push_back(causeOf(held.request, reply, wasBroken));
  } catch (const kessa::EncodingError&) {
    // Caught here because the request may belong to another caller, or be sent by the sender
    // thread; the error goes to the write's own handle.
    error = posix(EINVAL);
  }
  // Has to be reached after a failure too, or awaitHeld() would wait for ever.
  heldInFlight_ = false;
  changed_.notify_all();
  // The host answers every write with the file's entry.
  if (!error && !reply.entry) {
    error = posix(EIO);
    causes.push_back({held.request.operation, held.request.inode, JournalFilesystem::kNoEntry});
  }
  held.writes->record(error);
  if (error) {
    // The handle's writes taken after this one would land beyond the refused bytes.
    if (complete_ && complete_->writes == held.writes) {
      complete_.reset();
      changed_.notify_all();
    }
    if (held_ && held_->writes == held.writes) held_.reset();
  }
  return error;
}

JournalBridge::Cause JournalBridge::causeOf(const BridgeRequest& request,
                                            const BridgeResponse& reply, bool wasBroken) const {
  return {request.operation, request.path.empty() ? request.inode : request.path,
          wasBroken ? "the channel to the journal host broke earlier"
          : broken_ ? std::string("the channel to the journal host broke (") + brokenBy_ + ")"
                    : "the journal host answered status " + std::to_string(reply.status)};
}

void JournalBridge::note(const std::vector<Cause>& causes) {
  // Named outside the exchange's lock: the log is a write of its own.
  for (const Cause& cause : causes) ioErrors_.note(cause.operation, cause.subject, cause.text);
}

// The sender thread's loop: it sends a held write once idle_ has passed with no piece joining it,
// so data reaches the host even if no other call follows.
void JournalBridge::sendWaiting(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      kessa::MutexLock lock(mutex_);
      if (!lock.wait(heldChanged_, stop, [this] {
            mutex_.assertHeld();
            return complete_ || held_;
          })) {
        return;
      }
      // Each piece that joins the held write moves its deadline on; a complete one goes now.
      while (!complete_ && held_ && std::chrono::steady_clock::now() < held_->last + idle_) {
        const auto deadline = held_->last + idle_;
        lock.waitUntil(heldChanged_, stop, deadline, [this] {
          mutex_.assertHeld();
          return complete_.has_value();
        });
        if (stop.stop_requested()) return;
      }
    }
    // The slot is waited for without the exchange's lock, which the holders of the other slots
    // may be waiting for.
    const Lease lease = takeSlot();
    std::vector<Cause> causes;
    {
      kessa::MutexLock lock(mutex_);
      // Done before takeHeld(), so that a write stays in the queue, where later pieces can join
      // it, until it can really go.
      awaitHeld();
      // Another exchange may have sent it meanwhile, or a piece joined and moved the deadline.
      if (const std::optional<Held> next = takeHeld(true)) send(*next, causes, lease);
    }
    note(causes);
  }
}

// Entered and left with mutex_ held, also when an EncodingError passes through, but gives it up
// for the slot copy, the frame and the waits. Callers must not count on guarded state being the
// same afterwards.
std::error_code JournalBridge::locked(const BridgeRequest& request, BridgeResponse& reply,
                                      std::span<std::uint8_t> into, const Lease& lease,
                                      Placing placing) {
  if (broken_) return posix(EIO);
  // pending_ points at this local value, so its entry has to be gone before the function returns
  // or throws.
  Pending mine{request, reply, into, lease, placing, false, {}};
  // The slot is this exchange's alone: its bytes are written unlocked.
  mutex_.unlock();
  const std::optional<BridgeSlot> slot = slotFor(request, lease);
  // Ids go out in the order they were given, so a host naming none answers the oldest first.
  bool written = true;
  std::error_code refused;
  {
    // Held from the choice of the id until the frame is written, so frames do not mix and go out
    // in id order. The order is sending_ first, then mutex_, which is why mutex_ was given up
    // above.
    kessa::MutexLock sending(sending_);
    mutex_.lock();
    const std::int64_t id = nextId_++;
    // Waiting before the frame goes, so a reply read at once by another thread finds it.
    if (!broken_) pending_.emplace(id, &mine);
    const bool broken = broken_;
    mutex_.unlock();
    kessa::Bytes body;
    try {
      if (!broken) body = request.body(slot, id);
    } catch (...) {
      mutex_.lock();
      pending_.erase(id);
      throw;
    }
    if (broken) {
      refused = posix(EIO);
    } else if (!kessa::MountChannel::kFrame.fits(body.size())) {
      // A body too large for a frame fails this request alone: nothing was written, so the channel
      // goes on.
      refused = posix(EINVAL);
    } else {
      try {
        kessa::MountChannel::kFrame.write(input_.get(), body);
      } catch (const std::system_error&) {
        written = false;
      }
    }
    if (refused) {
      mutex_.lock();
      pending_.erase(id);
      return refused;
    }
  }
  mutex_.lock();
  // Part of a frame may have gone out, after which the host could not tell where the next one
  // starts.
  if (!written) breakChannel("no reply could be read");
  while (!mine.done) {
    // With no reader at work, this caller reads for everyone until its own reply is in; otherwise
    // it sleeps until its reply is delivered or the reader's place is free.
    if (!reading_) {
      readUntil(mine);
    } else {
      changed_.wait(mutex_);
    }
  }
  // mine.error tells of the channel, reply.status of the host's own answer.
  if (mine.error) return mine.error;
  return errorFor(reply.status);
}

// Called with mutex_ held and reading_ false. reading_ keeps it to one reader, which replyBuffer_
// needs, since the frame's body is used after the lock is given up.
void JournalBridge::readUntil(const Pending& mine) {
  reading_ = true;
  while (!mine.done && !broken_) {
    mutex_.unlock();
    kessa::JsonFrame::View frame;
    bool read = true;
    try {
      // Read without mutex_, so other callers can send their requests while this one blocks.
      frame = kessa::MountChannel::kFrame.read(output_.get(), replyBuffer_);
    } catch (const std::system_error&) {
      read = false;
    }
    read = read && frame.outcome == kessa::JsonFrame::Outcome::kBody;
    const std::optional<std::int64_t> id =
        read ? BridgeResponse::leadingId(frame.body) : std::nullopt;
    mutex_.lock();
    if (!read) {
      breakChannel("no reply could be read");
      break;
    }
    // A reply whose id is not first is read whole before its exchange is known.
    Pending* target = id ? pendingFor(id) : nullptr;
    if (id && target == nullptr) {
      // The replies no longer match the requests, so no later one could be assigned with certainty
      // either.
      breakChannel("a reply answered no request in flight");
      break;
    }
    mutex_.unlock();
    const char* why = nullptr;
    BridgeResponse unplaced;
    bool delivered = false;
    // With the id known up front, the reply is decoded towards its own exchange's buffer; without
    // it, it is decoded whole and moved there below.
    if (target != nullptr) {
      delivered = deliver(frame.body, *target, why);
    } else {
      try {
        unplaced = BridgeResponse::decode(frame.body);
        delivered = true;
      } catch (const std::exception&) {
        why = "no reply could be read";
      }
    }
    mutex_.lock();
    if (target == nullptr && delivered) {
      target = pendingFor(unplaced.id);
      if (target == nullptr) {
        breakChannel("a reply answered no request in flight");
        break;
      }
      // The caller waits until its exchange is done: its reply and buffer are the reader's.
      mutex_.unlock();
      const std::span<std::uint8_t> into = target->into;
      // Gives the result decode() would have given with the buffer at hand: data that fits is
      // placed, and larger data stays in `bytes`.
      if (!unplaced.bytes.empty() && unplaced.bytes.size() <= into.size()) {
        std::copy(unplaced.bytes.begin(), unplaced.bytes.end(), into.begin());
        unplaced.placed = unplaced.bytes.size();
        unplaced.bytes.clear();
      }
      target->reply = std::move(unplaced);
      delivered =
          receive(target->request, target->lease, target->reply, target->into, target->placing);
      if (!delivered) why = "the reply's content region slot did not match its request";
      mutex_.lock();
    }
    if (!delivered) {
      breakChannel(why);
      break;
    }
    // Searched by pointer, as a reply without an id leaves no key to erase by.
    pending_.erase(std::find_if(pending_.begin(), pending_.end(),
                                [target](const auto& each) { return each.second == target; }));
    target->done = true;
    changed_.notify_all();
  }
  reading_ = false;
  // Wakes the others, so that one whose reply is still to come takes over the reading.
  changed_.notify_all();
}

JournalBridge::Pending* JournalBridge::pendingFor(std::optional<std::int64_t> id) {
  // A reply without an id goes to the first entry, which suits a host that answers in order.
  if (!id) return pending_.empty() ? nullptr : pending_.begin()->second;
  const auto found = pending_.find(*id);
  return found == pending_.end() ? nullptr : found->second;
}

// Decodes a reply and checks its slot against the request. `why` is set only on failure. For kLeft
// no buffer is offered, so data sent in the body stays in reply.bytes, where readInPlace() looks
// for it.
bool JournalBridge::deliver(kessa::ByteView body, Pending& target, const char*& why) {
  try {
    target.reply = BridgeResponse::decode(
        body, target.placing == Placing::kCopied ? target.into : std::span<std::uint8_t>());
  } catch (const std::exception&) {
    why = "no reply could be read";
    return false;
  }
  if (!receive(target.request, target.lease, target.reply, target.into, target.placing)) {
    why = "the reply's content region slot did not match its request";
    return false;
  }
  return true;
}

// Called with mutex_ held. The first reason is kept for causeOf(), and each waiting exchange ends
// with EIO, since no reply will be read for it.
void JournalBridge::breakChannel(const char* why) {
  if (!broken_) {
    broken_ = true;
    brokenBy_ = why;
  }
  for (auto& [id, pending] : pending_) {
    pending->done = true;
    pending->error = posix(EIO);
  }
  pending_.clear();
  changed_.notify_all();
}

std::optional<BridgeSlot> JournalBridge::slotFor(const BridgeRequest& request, const Lease& lease) {
  if (!lease) return std::nullopt;
  BridgeSlot slot;
  slot.index = static_cast<std::int64_t>(lease->index());
  const std::span<std::uint8_t> bytes = lease->bytes();
  // Until a reply has named a slot, the host may not have the region, so data goes in the body and
  // just the slot's index is sent. Writes larger than a slot stay in the body as well.
  if (hostHoldsRegion_ && isWrite(request) && !request.bytes.empty() &&
      request.bytes.size() <= bytes.size()) {
    std::copy(request.bytes.begin(), request.bytes.end(), bytes.begin());
    slot.bytes = static_cast<std::int64_t>(request.bytes.size());
  }
  return slot;
}

bool JournalBridge::receive(const BridgeRequest& request, const Lease& lease, BridgeResponse& reply,
                            std::span<std::uint8_t> into, Placing placing) {
  if (reply.slot) {
    // A reply naming another slot is stale or wrong, and its data could belong to a different
    // request.
    if (!lease || *reply.slot != static_cast<std::int64_t>(lease->index())) return false;
    hostHoldsRegion_ = true;
  }
  if (!reply.slotBytes) return true;
  const std::int64_t count = *reply.slotBytes;
  // Slot data counts only for a read, with no second copy in the body and within both the length
  // asked for and the slot: 5000 bytes for a read of 4096 are refused, 100 are a short read.
  if (!reply.slot || !isRead(request) || !reply.bytes.empty() || reply.placed || count < 0 ||
      count > request.length || static_cast<std::size_t>(count) > lease->bytes().size()) {
    return false;
  }
  if (placing == Placing::kLeft) return true;
  const std::span<const std::uint8_t> data = lease->bytes().first(static_cast<std::size_t>(count));
  // Copied out because the lease ends with the call. Data larger than `into` goes to reply.bytes,
  // with `placed` left unset.
  if (data.size() <= into.size()) {
    std::copy(data.begin(), data.end(), into.begin());
    reply.placed = data.size();
  } else {
    reply.bytes.assign(data.begin(), data.end());
  }
  return true;
}

}  // namespace nativemount
