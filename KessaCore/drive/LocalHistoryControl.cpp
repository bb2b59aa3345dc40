/*
 * Carries one restore request from the app to a drive's host over a Unix-domain socket and checks
 * the reply. The client derives the socket path from the drive's folder, inspects the file there,
 * connects, confirms the peer's user, and only then sends the request and waits for one reply
 * frame. Transport errors on either leg become the same "could not confirm" failure, because the
 * host may have acted before the connection broke. The path, option, peer and framing helpers hold
 * no state between calls.
 */
#include "KessaCore/drive/LocalHistoryControl.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <system_error>

#include "KessaCore/drive/HistoryControlResponse.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/Json.h"
#include "platform/JsonFrame.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

constexpr const char* kUnconfirmed =
    "Could not confirm restoration. Refresh version history before trying again.";

// Says the outcome is unknown, not that the restore failed: a lost reply can follow a completed
// restore.
KessaFailure unconfirmed() { return KessaFailure(KessaFailure::kUnavailable, kUnconfirmed); }

// The frames of the control socket: the mount channel's format (platform/JsonFrame) with this
// channel's own limit.
constexpr JsonFrame kFrame{LocalHistoryControl::kMaximumBody, WriteTarget::kSocket};

// A socket file this user made for nobody else.
bool privateSocket(const struct stat& facts) {
  // The mask rejects a mode with any group or other bit: 0600 passes, 0660 leaves 060 and fails.
  return S_ISSOCK(facts.st_mode) && facts.st_uid == ::geteuid() && (facts.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path LocalHistoryControl::socketPath(const std::filesystem::path& resource) {
  std::error_code ignored;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(resource, ignored);
  // weakly_canonical returns an empty path on error; the textual clean-up then still gives a name
  // to hash, but follows no symbolic links.
  if (resolved.empty()) resolved = resource.lexically_normal();
  // The fixed-length digest keeps a deep folder from lengthening the socket name: under
  // /run/user/1000 with uid 1000 the whole path takes 72 bytes, 73 with its zero.
  const std::string digest = Sha256::hex(resolved.string()).substr(0, 32);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path folder =
      runtime != nullptr && runtime[0] == '/' ? std::filesystem::path(runtime) : "/tmp";
  return folder / ("varnex-history-" + std::to_string(::geteuid()) + "-" + digest + ".sock");
}

sockaddr_un LocalHistoryControl::address(const std::filesystem::path& path) {
  const std::string& text = path.native();
  sockaddr_un address{};
  // The added 1 counts the terminating zero, so a path of 103 bytes fits and one of 104 is refused
  // before the copy.
  if (text.size() + 1 > kMaximumAddressBytes || text.size() + 1 > sizeof(address.sun_path)) {
    throw KessaFailure(KessaFailure::kInvalidInput, "Invalid drive control address.");
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void LocalHistoryControl::configure(int descriptor) {
  ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  const timeval timeout{.tv_sec = kTimeoutSeconds, .tv_usec = 0};
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void LocalHistoryControl::verifyPeer(int descriptor) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // The kernel supplies these credentials, not the peer's own messages; a failed query is refused
  // like a foreign user.
  if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      peer.uid != ::geteuid()) {
    throw KessaFailure(KessaFailure::kRefused,
                       "The drive control connection belongs to another user.");
  }
}

Bytes LocalHistoryControl::receive(int descriptor) {
  JsonFrame::Read frame;
  try {
    frame = kFrame.read(descriptor);
  } catch (const std::system_error&) {
    throw unconfirmed();
  }
  switch (frame.outcome) {
    case JsonFrame::Outcome::kBody:
      return std::move(frame.body);
    case JsonFrame::Outcome::kBadLength:
      throw KessaFailure(KessaFailure::kInvalidInput, "Invalid restore request size.");
    case JsonFrame::Outcome::kEnded:
    case JsonFrame::Outcome::kCutShort:
      // A stream that ends before or inside a frame leaves the result equally unknown, so both
      // fall through to the 503.
      break;
  }
  throw unconfirmed();
}

void LocalHistoryControl::send(ByteView body, int descriptor) {
  // Checked before writing, so a refused body puts no part of a frame on the stream.
  if (!kFrame.fits(body.size())) {
    throw KessaFailure(KessaFailure::kTooLarge, "The restore request is too large.");
  }
  try {
    kFrame.write(descriptor, body);
  } catch (const std::system_error&) {
    throw unconfirmed();
  }
}

FileEntry LocalHistoryControl::restore(const std::filesystem::path& resource,
                                       const LocalHistoryRestore& request, std::stop_token stop) {
  Cancelled::check(stop);
  const std::filesystem::path path = socketPath(resource);
  struct stat facts {};
  // lstat does not follow a symbolic link, so a link at this path fails the socket test even when
  // it points to a socket.
  if (::lstat(path.c_str(), &facts) != 0 || !privateSocket(facts)) {
    throw KessaFailure(KessaFailure::kUnavailable,
                       "Reconnect this drive with the current app before restoring a local "
                       "version.");
  }
  // Declared before the stop callback, so it is destroyed after it and the callback never shuts
  // down a closed descriptor.
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    throw KessaFailure(KessaFailure::kUnavailable, "Cannot connect to this drive.");
  }
  // Set before connecting, since on Linux the send time-out also bounds a connect that waits on a
  // full backlog.
  configure(socket.get());
  const sockaddr_un target = address(path);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    throw KessaFailure(KessaFailure::kUnavailable,
                       "Reconnect this drive before restoring a local version.");
  }
  verifyPeer(socket.get());
  // A stop request ends the wait for the reply by shutting the socket; the restore itself may
  // still complete in the host.
  std::stop_callback cancelWait(stop, [&socket] { ::shutdown(socket.get(), SHUT_RDWR); });
  HistoryControlResponse reply;
  try {
    send(bytesOf(json::write(request.toJson())), socket.get());
    reply = HistoryControlResponse::fromJson(json::parse(receive(socket.get())));
  } catch (const KessaFailure&) {
    // A shutdown made by the stop callback surfaces here as a transport failure; this check turns
    // it into Cancelled, and other failures pass on unchanged.
    Cancelled::check(stop);
    throw;
  }
  if (reply.status) {
    throw KessaFailure(*reply.status, reply.message.value_or("Could not restore this version."));
  }
  // A reply without a failure status must still name the expected drive and path; otherwise the
  // caller would take another file's entry for the restored one.
  if (!reply.entry || reply.entry->drive != request.expected.drive ||
      reply.entry->path != request.expected.path) {
    throw KessaFailure(KessaFailure::kInvalidData,
                       "The restored file identity could not be verified.");
  }
  return *reply.entry;
}

}  // namespace kessa
