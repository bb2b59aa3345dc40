/*
 * Serves restore requests over a Unix stream socket whose path is derived from the resource
 * folder. The constructor claims the path and starts one thread that polls the listening socket
 * together with an eventfd. Each admitted connection gets its own thread, which reads a request,
 * runs the handler and sends a reply. A finished client only marks itself done under `mutex_`; its
 * thread is joined by a later accept or by close(), since it cannot join itself.
 */
#include "KessaCore/drive/LocalHistoryControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "KessaCore/drive/HistoryControlResponse.h"
#include "KessaCore/drive/LocalHistoryControl.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Json.h"

namespace kessa {
namespace {

[[noreturn]] void fail(std::int64_t status, const char* message) {
  throw KessaFailure(status, message);
}

constexpr auto kUnavailable = KessaFailure::kUnavailable;

}  // namespace

LocalHistoryControlServer::LocalHistoryControlServer(const std::filesystem::path& resource,
                                                     Handler handler)
    : handler_(std::move(handler)), path_(LocalHistoryControl::socketPath(resource)) {
  struct stat facts {};
  // lstat looks at the path itself, so a symbolic link counts as a link and is refused whatever it
  // points to. Mode 0600 & 077 is 0 and passes; 0660 & 077 is 060 and is refused.
  if (::lstat(path_.c_str(), &facts) == 0) {
    const bool staleOfOurs =
        S_ISSOCK(facts.st_mode) && facts.st_uid == ::geteuid() && (facts.st_mode & 077) == 0;
    if (!staleOfOurs)
      fail(KessaFailure::kRefused, "Cannot replace an unowned drive control address.");
    // ENOENT is fine here: the file vanished after the lstat, and the path is free as wanted.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      fail(kUnavailable, "Cannot reconnect drive control.");
    }
  } else if (errno != ENOENT) {
    fail(kUnavailable, "Cannot inspect drive control.");
  }

  listening_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening_.valid()) fail(kUnavailable, "Cannot create drive control.");
  LocalHistoryControl::configure(listening_.get());
  const sockaddr_un address = LocalHistoryControl::address(path_);
  if (::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail(kUnavailable, "Cannot bind drive control.");
  }
  const int flags = ::fcntl(listening_.get(), F_GETFL);
  // The mode is set before listen(), because no client can connect until then. Non-blocking mode
  // is needed because accept() loops until nothing is pending; a blocking accept4 would hold the
  // thread there, deaf to `wake_`, and close() would wait for it forever.
  if (::chmod(path_.c_str(), 0600) != 0 ||
      ::listen(listening_.get(), LocalHistoryControlServer::kMaximumClients) != 0 || flags < 0 ||
      ::fcntl(listening_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    ::unlink(path_.c_str());
    fail(kUnavailable, "Cannot protect drive control.");
  }
  if (::lstat(path_.c_str(), &facts) != 0) fail(kUnavailable, "Cannot inspect drive control.");
  inode_ = facts.st_ino;
  wake_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!wake_.valid()) {
    ::unlink(path_.c_str());
    fail(kUnavailable, "Cannot create drive control.");
  }
  accepting_ = std::jthread([this](std::stop_token stop) { acceptLoop(stop); });
}

LocalHistoryControlServer::~LocalHistoryControlServer() { close(); }

void LocalHistoryControlServer::acceptLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd waits[2] = {{.fd = listening_.get(), .events = POLLIN, .revents = 0},
                       {.fd = wake_.get(), .events = POLLIN, .revents = 0}};
    // There is no time-out, so a stop request alone would not end the wait; close() requests the
    // stop first and then writes `wake_`, so the check below sees it. After EINTR `revents` is
    // still 0 and the loop simply polls again.
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
    if (stop.stop_requested()) return;
    if (waits[0].revents & POLLIN) accept();
  }
}

void LocalHistoryControlServer::accept() {
  for (;;) {
    UniqueFd socket(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.valid()) return;  // none pending, or a failure: wait for the next
    LocalHistoryControl::configure(socket.get());
    // The listening socket is non-blocking; its clients block, bounded by the time-outs.
    ::fcntl(socket.get(), F_SETFL, 0);
    // Called before the lock is taken, because it locks `mutex_` itself.
    reapFinished();
    MutexLock lock(mutex_);
    std::size_t serving = 0;
    // Clients that finished since the reaping are still listed but take up no place.
    for (const Client& client : clients_) serving += client.done ? 0 : 1;
    if (stopped_ || serving >= kMaximumClients) continue;  // closed without a reply
    // The list never moves its elements, so the thread may keep a reference to its client. The
    // lock is held until `thread` is assigned, so serve() cannot set `done` before there is a
    // thread to join.
    Client& client = clients_.emplace_back(Client{.descriptor = socket.release(), .thread = {}});
    client.thread = std::jthread([this, &client](std::stop_token stop) { serve(client, stop); });
  }
}

void LocalHistoryControlServer::serve(Client& client, std::stop_token stop) {
  HistoryControlResponse reply;
  try {
    LocalHistoryControl::verifyPeer(client.descriptor);
    const auto request =
        LocalHistoryRestore::fromJson(json::parse(LocalHistoryControl::receive(client.descriptor)));
    if (stop.stop_requested()) throw std::runtime_error("stopped");
    reply.entry = handler_(request, stop);
  } catch (const KessaFailure& failure) {
    reply = {.entry = std::nullopt, .status = failure.status(), .message = failure.message()};
  } catch (const std::exception&) {
    // Also reached by the "stopped" exception above and by any other standard exception of the
    // handler, whose own text is not sent.
    reply = {.entry = std::nullopt,
             .status = KessaFailure::kInvalidInput,
             .message = "Could not read this restore request."};
  }
  try {
    LocalHistoryControl::send(bytesOf(json::write(reply.toJson())), client.descriptor);
  } catch (const std::exception&) {
    // The client went away or stopped reading: nobody is left to tell.
  }
  // Closing and resetting to -1 happen under one lock, so close() cannot shut down a descriptor
  // number that has already been reused.
  MutexLock lock(mutex_);
  ::close(client.descriptor);
  client.descriptor = -1;
  client.done = true;
}

void LocalHistoryControlServer::reapFinished() {
  std::list<Client> finished;
  {
    MutexLock lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      // Taken before the splice, after which `it` belongs to `finished`. Splicing relinks the node
      // without moving the client.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), clients_, it);
      it = next;
    }
  }
  // Joined outside the lock: a finishing thread takes it one last time.
}

void LocalHistoryControlServer::close() {
  std::list<Client> clients;
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    for (Client& client : clients_) {
      // Shutdown wakes a thread blocked on the socket but leaves the descriptor for that thread to
      // close.
      if (client.descriptor >= 0) ::shutdown(client.descriptor, SHUT_RDWR);
      client.thread.request_stop();
    }
  }
  accepting_.request_stop();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t woke = ::write(wake_.get(), &one, sizeof one);
  if (accepting_.joinable()) accepting_.join();
  {
    // The accept thread has ended by now, so no client can be added after this splice. The joins
    // follow outside the lock, which each serve() still needs to finish.
    MutexLock lock(mutex_);
    clients.splice(clients.end(), clients_);
  }
  clients.clear();  // joins every client thread
  listening_.reset();
  // Only the socket file this server made: a newer server may have taken the path meanwhile.
  struct stat facts {};
  if (::lstat(path_.c_str(), &facts) == 0 && facts.st_ino == inode_ &&
      facts.st_uid == ::geteuid()) {
    ::unlink(path_.c_str());
  }
}

}  // namespace kessa
