#include "native-smb/mount/JournalBridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "platform/HttpStatus.h"
#include "platform/MountChannel.h"

namespace nativemount {
namespace {

std::error_code posix(int number) { return {number, std::generic_category()}; }

}  // namespace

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
  const kessa::Bytes body = request.body();
  std::error_code error;
  std::string cause;  // of an EIO
  {
    kessa::MutexLock lock(mutex_);
    if (writes != nullptr) {
      if (const std::error_code earlier = writes->error()) return earlier;
    }
    const bool wasBroken = broken_;
    error = locked(body, reply, into);
    if (writes != nullptr) writes->record(error);
    if (error == std::errc::io_error) {
      cause = wasBroken ? "the channel to the journal host broke earlier"
              : broken_ ? "the channel to the journal host broke (no reply could be read)"
                        : "the journal host answered status " + std::to_string(reply.status);
    }
  }
  // Named outside the exchange's lock: the log is a write of its own.
  if (!cause.empty()) {
    ioErrors_.note(request.operation, request.path.empty() ? request.inode : request.path, cause);
  }
  return error;
}

std::error_code JournalBridge::locked(kessa::ByteView body, BridgeResponse& reply,
                                      std::span<std::uint8_t> into) {
  if (broken_) return posix(EIO);
  if (!kessa::MountChannel::kFrame.fits(body.size())) return posix(EINVAL);
  const std::error_code error = exchange(body, reply, into);
  if (error) {
    broken_ = true;
    return error;
  }
  return errorFor(reply.status);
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
