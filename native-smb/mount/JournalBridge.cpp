#include "native-smb/mount/JournalBridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "platform/GatheredWrite.h"

namespace nativemount {
namespace {

std::error_code posix(int number) { return {number, std::generic_category()}; }

bool readAll(int fd, std::uint8_t* into, std::size_t count) {
  while (count > 0) {
    const ssize_t got = ::read(fd, into, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::error_code JournalBridge::errorFor(std::int64_t status) {
  switch (status) {
    case 0:
      return {};
    case 400:
    case 422:
      return posix(EINVAL);
    case 401:
    case 402:
    case 403:
      return posix(EACCES);
    case 404:
      return posix(ENOENT);
    case 409:
    case 412:
      return posix(EBUSY);
    case 501:
      return posix(ENOTSUP);
    case 507:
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

std::error_code JournalBridge::call(const BridgeRequest& request, BridgeResponse& reply) {
  const std::string body = request.body();
  kessa::MutexLock lock(mutex_);
  if (broken_) return posix(EIO);
  if (body.size() > kMaximumFrame) return posix(EINVAL);
  const std::error_code error = exchange(body, reply);
  if (error) {
    broken_ = true;
    return error;
  }
  return errorFor(reply.status);
}

std::error_code JournalBridge::exchange(const std::string& body, BridgeResponse& reply) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::uint8_t header[4] = {
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  try {
    kessa::writeGathered(input_.get(), header,
                         {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()},
                         "mount request");
  } catch (const std::system_error&) {
    return posix(EIO);
  }
  if (!readAll(output_.get(), header, sizeof header)) return posix(EIO);
  const std::uint32_t replyLength = (std::uint32_t{header[0]} << 24) |
                                    (std::uint32_t{header[1]} << 16) |
                                    (std::uint32_t{header[2]} << 8) | header[3];
  if (replyLength < 1 || replyLength > kMaximumFrame) return posix(EIO);
  kessa::Bytes replyBody(replyLength);
  if (!readAll(output_.get(), replyBody.data(), replyBody.size())) return posix(EIO);
  try {
    reply = BridgeResponse::decode(replyBody);
  } catch (const std::exception&) {
    return posix(EIO);
  }
  return {};
}

}  // namespace nativemount
