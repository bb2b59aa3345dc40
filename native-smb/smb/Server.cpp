/*
 * Keeps a server's users, shares and live connections and runs its accept loop. serve() blocks on
 * a listener and hands each accepted socket to a loop of its own, whose connection stays in the
 * set until that loop ends. close() sets the closed flag under the lock, then shuts down the
 * listeners and connections it copied there. The destructor calls it before the loops are waited
 * for.
 */
#include "native-smb/smb/Server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "native-smb/smb/Connection.h"
#include "platform/SecureRandom.h"

namespace smb {

namespace {

// Gives the map key of a share name. Only a to z change: "docs" and "Docs" both become DOCS, while
// accented letters keep their case.
std::string upperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

Server::Server(std::string name, FrameDispatcher dispatch, ServerLimits limits)
    : dispatch_(dispatch), limits_(limits), name_(std::move(name)) {
  kessa::SecureRandom::fill(guid_);
}

Server::~Server() { close(); }

void Server::addUser(const std::string& user, const std::string& password) {
  kessa::MutexLock lock(mu_);
  // Replaces the whole entry; copies that credentialFor() gave out earlier keep the old password.
  users_[user] = Credential{password, {}};
}

void Server::share(const std::string& name, std::shared_ptr<served::ServedFileSystem> filesystem,
                   const std::vector<ShareOption>& options) {
  if (name.empty()) throw std::invalid_argument("smb: a share needs a name");
  if (name.find_first_of("\\/") != std::string::npos) {
    throw std::invalid_argument("smb: " + quoted(name) +
                                " is not a share name: it has a path separator in it");
  }
  if (!filesystem) throw std::invalid_argument("smb: a share needs a filesystem");
  auto made = std::make_shared<Share>();
  made->name = name;
  made->fsys = std::move(filesystem);
  // The options run before the share enters the map, so no request sees it half set up, and
  // without mu_ held.
  for (const ShareOption& option : options) option(*made);
  kessa::MutexLock lock(mu_);
  if (!shares_.emplace(upperAscii(name), std::move(made)).second) {
    throw std::invalid_argument("smb: there is already a share called " + quoted(name));
  }
}

void Server::serve(kessa::UniqueFd listener) {
  {
    // Test and insert share one hold of mu_: either close() finds this listener in the set or this
    // call sees closed_.
    kessa::MutexLock lock(mu_);
    if (closed_) throw std::logic_error("smb: the server is closed");
    listeners_.insert(listener.get());
  }
  for (;;) {
    const int socket = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0) {
      accepted(kessa::UniqueFd(socket));
      continue;
    }
    // Saved first, because taking the lock may change errno.
    const int error = errno;
    if (error == EINTR || error == ECONNABORTED) continue;
    kessa::MutexLock lock(mu_);
    listeners_.erase(listener.get());
    // close() sets closed_ before it shuts the listeners down, so an accept that fails for that
    // reason ends here without an error.
    if (closed_) return;
    throw std::system_error(error, std::generic_category(), "smb: accept");
  }
}

std::shared_ptr<Connection> Server::connectionOn(kessa::UniqueFd socket) {
  return std::make_shared<Connection>(*this, dispatch_, limits_, std::move(socket));
}

void Server::accepted(kessa::UniqueFd socket) {
  const int one = 1;
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::shared_ptr<Connection> connection = connectionOn(std::move(socket));
  {
    // A socket can still be accepted while close() runs. Testing and inserting under one hold
    // means it is either refused or in the set that close() copies.
    kessa::MutexLock lock(mu_);
    // Over the cap the socket closes at once, before any byte is read.
    if (closed_ || connections_.size() >= limits_.maxConnections) return;
    connections_.insert(connection);
  }
  // The loop's own reference outlives the erase, so the connection is not destroyed while mu_ is
  // held.
  loops_.start([this, connection](std::stop_token) {
    connection->serve();
    kessa::MutexLock lock(mu_);
    connections_.erase(connection);
  });
}

void Server::close() {
  std::set<int> listeners;
  std::set<std::shared_ptr<Connection>> connections;
  {
    kessa::MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
    // Copies let the shutdowns run without mu_, which an ending loop needs to remove itself; the
    // copied pointers keep the connections alive meanwhile.
    listeners = listeners_;
    connections = connections_;
  }
  // Shutting a listener down wakes its accept(); serve() then closes it.
  for (int listener : listeners) ::shutdown(listener, SHUT_RDWR);
  for (const auto& connection : connections) connection->shutdown();
}

kessa::UniqueFd Server::listenOnLoopback(std::uint16_t port) {
  kessa::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) throwErrno("smb: socket");
  const int one = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throwErrno("smb: bind");
  }
  if (::listen(socket.get(), 128) != 0) throwErrno("smb: listen");
  return socket;
}

// Tells which port the system picked after listenOnLoopback(0). The socket must be IPv4, as the
// address is read as a sockaddr_in.
std::uint16_t Server::portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throwErrno("smb: getsockname");
  }
  return ntohs(address.sin_port);
}

std::vector<ShareEnum::Entry> Server::sharesFor(const std::string& user) const {
  std::vector<ShareEnum::Entry> entries;
  {
    kessa::MutexLock lock(mu_);
    for (const auto& [key, share] : shares_) {
      if (share->mayConnect(user)) entries.push_back({share->name, "", ShareEnum::kDiskTree});
    }
  }
  // The map is ordered by upper-cased key, which can differ from the order of the names: "a" comes
  // before "B" there but after it here, as B is 66 and a is 97.
  std::sort(entries.begin(), entries.end(),
            [](const ShareEnum::Entry& a, const ShareEnum::Entry& b) { return a.name < b.name; });
  entries.push_back({"IPC$", "Remote IPC", ShareEnum::kSpecialIpc});
  return entries;
}

std::shared_ptr<Share> Server::shareByName(std::string_view name) const {
  kessa::MutexLock lock(mu_);
  const auto found = shares_.find(upperAscii(name));
  return found == shares_.end() ? nullptr : found->second;
}

void Server::invalidateShare(std::string_view name) {
  const std::shared_ptr<Share> found = shareByName(name);
  if (!found) throw std::invalid_argument("smb: unknown share");
  found->watchers.invalidate();
}

std::optional<Credential> Server::credentialFor(std::string_view user) const {
  kessa::MutexLock lock(mu_);
  const auto found = users_.find(user);
  if (found == users_.end()) return std::nullopt;
  return found->second;
}

std::string Server::serverName() const {
  kessa::MutexLock lock(mu_);
  return name_;
}

// A connection made by connectionOn() alone is not in the set, so it is not counted.
std::size_t Server::connectionCount() const {
  kessa::MutexLock lock(mu_);
  return connections_.size();
}

}  // namespace smb
