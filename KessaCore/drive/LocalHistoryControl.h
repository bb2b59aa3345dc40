// The channel on which the app asks a drive's running journal host to restore a locally saved
// version: a Unix-domain stream socket per drive, one framed request and one framed reply per
// connection, in the frames of the mount channel (docs/mount-frames.md, "Frame") with bodies of
// 1 to kMaximumBody bytes.
// This type holds what both ends share and the app's client; LocalHistoryControlServer is the
// host's end. Stateless; safe for concurrent use.
//
// Every failure is a KessaFailure (not remote, no retry-after) unless said otherwise.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <stop_token>

#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/LocalHistoryRestore.h"
#include "platform/Bytes.h"

namespace kessa {

class LocalHistoryControl {
 public:
  // The largest body of one frame, request or reply. Both ends hold to it: never change.
  static constexpr std::uint32_t kMaximumBody = 524288;
  // Bounds every receive and send, so a silent peer never holds a connection for long.
  static constexpr int kTimeoutSeconds = 30;
  // The socket path with its terminating zero must fit this many bytes on every system.
  static constexpr std::size_t kMaximumAddressBytes = 104;

  // The socket of the drive whose private folder is `resource`: in the user's runtime folder
  // ($XDG_RUNTIME_DIR, private to the user), or "/tmp" when none is set,
  // "varnex-history-<uid>-<32 hex digits>.sock", the digits the first 16 bytes of the SHA-256
  // of the folder's resolved path, so the app and the host reach the same name by any route.
  static std::filesystem::path socketPath(const std::filesystem::path& resource);
  // Throws 400 "Invalid drive control address." when `path` does not fit.
  static sockaddr_un address(const std::filesystem::path& path);
  // The socket options of every control socket: close-on-exec and the time-outs. Failures are
  // ignored: the time-outs only bound a wait.
  static void configure(int descriptor);
  // Throws 403 "The drive control connection belongs to another user." unless the connected
  // peer runs as this process's effective user.
  static void verifyPeer(int descriptor);

  // One frame's body. Throws 400 "Invalid restore request size." for a length outside 1 to
  // 524288, and 503 "Could not confirm restoration. Refresh version history before trying
  // again." when the stream ends, fails or times out first.
  static Bytes receive(int descriptor);
  // Writes one frame. Throws 413 "The restore request is too large." for an empty or oversized
  // body, and the 503 of receive() when the peer takes nothing or the send fails.
  static void send(ByteView body, int descriptor);

  // The app's client: sends `request` to the host serving the drive of `resource` and returns
  // the restored file. Throws Cancelled when `stop` asks to stop (before connecting, or while
  // waiting); 503 "Reconnect this drive with the current app before restoring a local
  // version." when no private socket of this user is at the path; 503 "Cannot connect to this
  // drive." or "Reconnect this drive before restoring a local version." when it cannot be
  // reached; the framing failures above; DecodingError for a reply that is not one; the
  // reply's failure with its status and message ("Could not restore this version." when it
  // has none); 422 "The restored file identity could not be verified." when the reply's entry
  // is missing or names another drive or path than `request.expected`.
  static FileEntry restore(const std::filesystem::path& resource,
                           const LocalHistoryRestore& request, std::stop_token stop = {});
};

}  // namespace kessa
