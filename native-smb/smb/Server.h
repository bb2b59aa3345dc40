// An SMB 2.1/3.0/3.0.2 server: its users, its shares, and the connections it serves on the
// listeners handed to serve(). Safe for concurrent use: `mu_` guards the maps and is held only
// briefly, never while a handler runs, a socket is written or another lock is taken.
//
// Life: made open; close() is final (serve() then fails at once). The destructor closes the
// server and waits for every connection's request loop to end.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "native-smb/smb/FrameDispatcher.h"
#include "native-smb/smb/ServerLimits.h"
#include "native-smb/smb/Share.h"
#include "native-smb/smb/rpc/ShareEnum.h"
#include "native-smb/smb/signin/Credential.h"
#include "platform/Bytes.h"
#include "platform/Mutex.h"
#include "platform/TaskGroup.h"
#include "platform/UniqueFd.h"

namespace smb {

class Connection;

class Server {
 public:
  using Guid = std::array<std::uint8_t, 16>;

  // A server called `name` (used in NTLM and share listings) with no users and no shares,
  // answering frames through `dispatch`, and a GUID drawn from the kernel's secure source
  // (std::system_error when it fails).
  Server(std::string name, FrameDispatcher dispatch, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stores `password` for the exact user name `user`, replacing an earlier one.
  void addUser(const std::string& user, const std::string& password) EXCLUDES(mu_);

  // Adds a share serving `filesystem` under `name`, with `options` applied in order. Throws
  // std::invalid_argument for an empty name, a name holding "\" or "/", a missing file system,
  // or a name already taken (letter case aside).
  void share(const std::string& name, std::shared_ptr<served::ServedFileSystem> filesystem,
             const std::vector<ShareOption>& options = {}) EXCLUDES(mu_);

  // Accepts connections on `listener` and serves each on a thread of its own until close().
  // Returns normally once the server is closed; throws std::system_error when accepting fails
  // on an open server, and std::logic_error at once when the server is already closed.
  void serve(kessa::UniqueFd listener) EXCLUDES(mu_);

  // Changes made outside the server to the share named `name` (letter case aside): every
  // pending CHANGE_NOTIFY of the share completes with NOTIFY_ENUM_DIR, and each folder handle
  // not watching now is told so at its next one. Throws std::invalid_argument "smb: unknown
  // share" when there is no such share; nothing changes then.
  void invalidateShare(std::string_view name) EXCLUDES(mu_);

  // Stops every listener and connection. Later calls do nothing.
  void close() EXCLUDES(mu_);

  // A listening TCP socket on 127.0.0.1 at `port` (0: one the system picks). Throws
  // std::system_error.
  static kessa::UniqueFd listenOnLoopback(std::uint16_t port = 0);
  // The local port of the bound socket `fd`.
  static std::uint16_t portOf(int fd);

  // --- For the command handlers.
  // The share named `name` without regard to case, or null.
  std::shared_ptr<Share> shareByName(std::string_view name) const EXCLUDES(mu_);
  // The credential of the exact user name `user`.
  std::optional<Credential> credentialFor(std::string_view user) const EXCLUDES(mu_);
  std::string serverName() const EXCLUDES(mu_);
  // The share listing `user` sees: every share the user may connect to, as a disk share with an
  // empty comment, in byte order of the names as given; then IPC$ ("Remote IPC").
  std::vector<ShareEnum::Entry> sharesFor(const std::string& user) const EXCLUDES(mu_);
  const Guid& guid() const { return guid_; }
  const ServerLimits& limits() const { return limits_; }
  // A connection of this server over `socket`, not served yet: the one an accepted socket gets,
  // or one a caller drives by hand.
  std::shared_ptr<Connection> connectionOn(kessa::UniqueFd socket);
  // Connections being served now.
  std::size_t connectionCount() const EXCLUDES(mu_);

 private:
  void accepted(kessa::UniqueFd socket) EXCLUDES(mu_);

  // Constant after construction.
  const FrameDispatcher dispatch_;
  const ServerLimits limits_;
  Guid guid_{};

  mutable kessa::Mutex mu_;
  std::string name_ GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<Share>> shares_ GUARDED_BY(mu_);  // by upper-cased name
  std::map<std::string, Credential, std::less<>> users_ GUARDED_BY(mu_);
  std::set<int> listeners_ GUARDED_BY(mu_);
  std::set<std::shared_ptr<Connection>> connections_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;

  // Last, so it is destroyed first: its destructor waits for the connection loops, which still
  // reach the members above.
  kessa::TaskGroup loops_;
};

}  // namespace smb
