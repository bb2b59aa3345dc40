/*
 * Lets one process at a time serve a folder: claim() takes an exclusive file lock, and only its
 * holder replaces the socket and starts the serving thread. That thread takes one connection after
 * another, checks the peer's user, reads the message to its end, posts it to the executor and then
 * answers. The destructor wakes the thread through a pipe, joins it and removes the socket while
 * the lock is still held.
 */
#include "VarnexKessa/app/InstanceListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"

namespace varnex {
namespace {

constexpr int kReadMilliseconds = 2000;

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_un addressOf(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = socket.string();
  // The path and its closing zero must both fit; a longer one throws instead of being cut to a
  // different name.
  if (text.size() >= sizeof address.sun_path)
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "instance socket path");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

std::filesystem::path InstanceListener::folder(const std::filesystem::path& runtimeFolder) {
  const std::filesystem::path folder = runtimeFolder / "varnex-kessa";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("mkdir " + folder.string());
  struct stat facts {};
  // lstat does not follow links, so a symbolic link in the folder's place fails the directory test
  // below even when it points to a private folder of this user. An existing folder passes mkdir's
  // EEXIST and is judged here like a new one.
  if (lstat(folder.c_str(), &facts) != 0) throwErrno("lstat " + folder.string());
  if (!S_ISDIR(facts.st_mode) || facts.st_uid != getuid() || (facts.st_mode & 0777) != 0700)
    throw kessa::KessaFailure(
        kessa::KessaFailure::kRefused,
        "The app's runtime folder " + folder.string() + " is not a private folder of this user.");
  return folder;
}

std::unique_ptr<InstanceListener> InstanceListener::claim(const std::filesystem::path& folder,
                                                          MainExecutor& executor, Handler handler) {
  // The kernel drops the lock when the last descriptor of this open file closes, even after a
  // crash, so the file itself may stay behind. O_CLOEXEC keeps programs started later from holding
  // the lock on.
  kessa::UniqueFd lock(
      open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) throwErrno("open instance.lock");
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return nullptr;
    throwErrno("flock instance.lock");
  }
  // Holding the lock, any socket left here is a dead instance's.
  const std::filesystem::path socket = folder / kSocketName;
  // bind fails on a name that exists. The result is ignored because usually there is no old socket
  // to remove.
  unlink(socket.c_str());
  kessa::UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening.valid()) throwErrno("socket");
  const sockaddr_un address = addressOf(socket);
  if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throwErrno("bind " + socket.string());
  if (listen(listening.get(), 16) != 0) throwErrno("listen");
  return std::unique_ptr<InstanceListener>(new InstanceListener(
      socket, std::move(lock), std::move(listening), executor, std::move(handler)));
}

InstanceListener::InstanceListener(std::filesystem::path socket, kessa::UniqueFd lock,
                                   kessa::UniqueFd listening, MainExecutor& executor,
                                   Handler handler)
    : socket_(std::move(socket)),
      lock_(std::move(lock)),
      listening_(std::move(listening)),
      executor_(executor),
      handler_(std::move(handler)) {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) throwErrno("pipe2");
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  // The wake pipe must be in place by now, as the thread polls it from its first turn.
  serving_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

InstanceListener::~InstanceListener() {
  serving_.request_stop();
  const char byte = 1;
  if (write(wakeWrite_.get(), &byte, 1) < 0) {
    // The pipe cannot be full: the thread sees the stop request at its next poll anyway.
  }
  // The thread must have ended before the members it uses are destroyed. The lock goes only after
  // this body, with its member, so the unlink below cannot remove the socket of a next first
  // instance.
  serving_.join();
  unlink(socket_.c_str());
}

void InstanceListener::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd waits[2] = {{listening_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake byte is left unread, so one byte is enough wherever the thread is: it ends the read
    // in serveOne() and is still there for this poll afterwards.
    if (waits[1].revents) return;
    kessa::UniqueFd connection(accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.valid()) serveOne(connection.get());
  }
}

void InstanceListener::serveOne(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies the peer's user, not the message. Returning without an answer closes the
  // connection, which forward() reports as false.
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid())
    return;
  // Read to the sender's end of writing, within the bounds of size and time.
  std::string bytes;
  // The limit covers the whole message, not each read: a peer sending one byte now and then is
  // still dropped after two seconds.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadMilliseconds);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd waits[2] = {{connection, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (poll(waits, 2, static_cast<int>(left.count())) <= 0 || waits[1].revents) return;
    const ssize_t got = read(connection, buffer, sizeof buffer);
    if (got < 0) return;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // Checked after each read, so a peer that keeps sending can exceed the bound by at most one
    // 4096-byte buffer before it is dropped.
    if (bytes.size() > InstanceMessage::kMaximumBytes) return;
  }
  std::optional<InstanceMessage> message = InstanceMessage::parse(bytes);
  if (!message) return;
  // Posted before the answer, so "ok" means queued, not handled. The job carries its own copy of
  // the handler and can therefore run after the listener is gone.
  executor_.post([handler = handler_, message = std::move(*message)]() mutable {
    handler(std::move(message));
  });
  static constexpr char kAnswer[] = "ok\n";
  if (send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) < 0) {
    // The sender went away; its message is queued all the same.
  }
}

}  // namespace varnex
