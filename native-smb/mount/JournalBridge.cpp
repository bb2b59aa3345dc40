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

JournalBridge::JournalBridge(kessa::UniqueFd input, kessa::UniqueFd output, IoErrorLog::Sink log,
                             std::chrono::milliseconds idle,
                             std::optional<kessa::ContentRegion> region)
    : inputFd_(input.get()),
      region_(std::move(region)),
      ioErrors_(std::move(log)),
      input_(std::move(input)),
      output_(std::move(output)),
      idle_(idle),
      idleSender_([this](std::stop_token stop) { sendIdle(stop); }) {}

JournalBridge::~JournalBridge() {
  idleSender_.request_stop();
  idleSender_.join();
}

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
  if (inputEnded_.exchange(true)) return;
  kessa::UniqueFd nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!nothing.valid()) throw std::system_error(errno, std::generic_category(), "/dev/null");
  // dup3 replaces the descriptor atomically: a writer in another thread never sees it closed
  // or reused by an unrelated file.
  ::dup3(nothing.get(), inputFd_, O_CLOEXEC);
}

std::error_code JournalBridge::call(const BridgeRequest& request, BridgeResponse& reply,
                                    std::span<std::uint8_t> into, WriteFailure* writes) {
  std::error_code error;
  std::vector<Cause> causes;  // of EIOs
  {
    kessa::MutexLock lock(mutex_);
    sendHeld(causes);
    if (writes != nullptr) error = writes->error();
    if (!error) {
      const bool wasBroken = broken_;
      error = locked(request, reply, into);
      if (writes != nullptr) writes->record(error);
      if (error == std::errc::io_error) causes.push_back(causeOf(request, reply, wasBroken));
    }
  }
  note(causes);
  return error;
}

std::error_code JournalBridge::hold(BridgeRequest write, WriteFailure& writes) {
  std::vector<Cause> causes;
  std::error_code error;
  {
    kessa::MutexLock lock(mutex_);
    const bool continues =
        held_ && held_->writes == &writes && held_->request.operation == write.operation &&
        held_->request.inode == write.inode && held_->request.stream == write.stream &&
        held_->request.offset + static_cast<std::int64_t>(held_->request.bytes.size()) ==
            write.offset &&
        held_->request.bytes.size() + write.bytes.size() <=
            static_cast<std::size_t>(kessa::MountChannel::kMaximumIO);
    if (!continues) sendHeld(causes);
    error = writes.error();
    if (!error && continues) {
      kessa::Bytes& bytes = held_->request.bytes;
      bytes.insert(bytes.end(), write.bytes.begin(), write.bytes.end());
      held_->last = std::chrono::steady_clock::now();
      // A full request goes at once: nothing could join it.
      if (bytes.size() == static_cast<std::size_t>(kessa::MountChannel::kMaximumIO)) {
        error = sendHeld(causes);
      }
    } else if (!error && isWrite(write) && !write.bytes.empty()) {
      held_ = Held{std::move(write), &writes, std::chrono::steady_clock::now()};
      heldChanged_.notify_all();
    }
  }
  note(causes);
  return error;
}

std::error_code JournalBridge::flush(WriteFailure& writes) {
  std::vector<Cause> causes;
  std::error_code error;
  {
    kessa::MutexLock lock(mutex_);
    if (held_ && held_->writes == &writes) error = sendHeld(causes);
  }
  note(causes);
  return error;
}

std::error_code JournalBridge::sendHeld(std::vector<Cause>& causes) {
  if (!held_) return {};
  const Held held = std::move(*held_);
  held_.reset();
  BridgeResponse reply;
  std::error_code error;
  const bool wasBroken = broken_;
  try {
    error = locked(held.request, reply, {});
    if (error == std::errc::io_error) causes.push_back(causeOf(held.request, reply, wasBroken));
  } catch (const kessa::EncodingError&) {
    error = posix(EINVAL);
  }
  // The host answers every write with the file's entry.
  if (!error && !reply.entry) {
    error = posix(EIO);
    causes.push_back({held.request.operation, held.request.inode, JournalFilesystem::kNoEntry});
  }
  held.writes->record(error);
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

void JournalBridge::sendIdle(std::stop_token stop) {
  for (;;) {
    std::vector<Cause> causes;
    {
      kessa::MutexLock lock(mutex_);
      if (!lock.wait(heldChanged_, stop, [this] {
            mutex_.assertHeld();
            return held_.has_value();
          })) {
        return;
      }
      // Each piece that joins the held write moves its deadline on.
      const auto due = [this] {
        mutex_.assertHeld();
        return !held_ || std::chrono::steady_clock::now() >= held_->last + idle_;
      };
      while (!due()) {
        const auto deadline = held_->last + idle_;
        lock.waitUntil(heldChanged_, stop, deadline, [] { return false; });
        if (stop.stop_requested()) return;
      }
      sendHeld(causes);
    }
    note(causes);
  }
}

std::error_code JournalBridge::locked(const BridgeRequest& request, BridgeResponse& reply,
                                      std::span<std::uint8_t> into) {
  if (broken_) return posix(EIO);
  const std::optional<BridgeSlot> slot = slotFor(request);
  const kessa::Bytes body = request.body(slot);
  if (!kessa::MountChannel::kFrame.fits(body.size())) return posix(EINVAL);
  if (const std::error_code error = exchange(body, reply, into)) {
    broken_ = true;
    brokenBy_ = "no reply could be read";
    return error;
  }
  if (!receive(request, slot, reply, into)) {
    broken_ = true;
    brokenBy_ = "the reply's content region slot did not match its request";
    return posix(EIO);
  }
  return errorFor(reply.status);
}

std::optional<BridgeSlot> JournalBridge::slotFor(const BridgeRequest& request) {
  if (!region_) return std::nullopt;
  BridgeSlot slot;
  slot.index = static_cast<std::int64_t>(nextSlot_);
  // Each request its own slot in turn, so a reply naming an earlier one shows as stale.
  nextSlot_ = (nextSlot_ + 1) % region_->slots();
  if (hostHoldsRegion_ && isWrite(request) && !request.bytes.empty() &&
      request.bytes.size() <= region_->slotBytes()) {
    std::copy(request.bytes.begin(), request.bytes.end(),
              region_->slot(static_cast<std::size_t>(slot.index)).begin());
    slot.bytes = static_cast<std::int64_t>(request.bytes.size());
  }
  return slot;
}

bool JournalBridge::receive(const BridgeRequest& request, const std::optional<BridgeSlot>& slot,
                            BridgeResponse& reply, std::span<std::uint8_t> into) {
  if (reply.slot) {
    if (!slot || *reply.slot != slot->index) return false;
    hostHoldsRegion_ = true;
  }
  if (!reply.slotBytes) return true;
  const std::int64_t count = *reply.slotBytes;
  if (!reply.slot || !isRead(request) || !reply.bytes.empty() || reply.placed || count < 0 ||
      count > request.length || static_cast<std::size_t>(count) > region_->slotBytes()) {
    return false;
  }
  const std::span<const std::uint8_t> data =
      region_->slot(static_cast<std::size_t>(slot->index)).first(static_cast<std::size_t>(count));
  if (data.size() <= into.size()) {
    std::copy(data.begin(), data.end(), into.begin());
    reply.placed = data.size();
  } else {
    reply.bytes.assign(data.begin(), data.end());
  }
  return true;
}

std::error_code JournalBridge::exchange(kessa::ByteView body, BridgeResponse& reply,
                                        std::span<std::uint8_t> into) {
  kessa::JsonFrame::View frame;
  try {
    kessa::MountChannel::kFrame.write(input_.get(), body);
    frame = kessa::MountChannel::kFrame.read(output_.get(), replyBuffer_);
  } catch (const std::system_error&) {
    return posix(EIO);
  }
  if (frame.outcome != kessa::JsonFrame::Outcome::kBody) return posix(EIO);
  try {
    reply = BridgeResponse::decode(frame.body, into);
  } catch (const std::exception&) {
    return posix(EIO);
  }
  return {};
}

}  // namespace nativemount
