/*
 * Connects to the running app's socket, writes the encoded message, ends its own side of the
 * stream and reads a three-byte answer. One monotonic deadline bounds both the connection retries
 * and the wait for the answer. Each failure on the way comes back as false.
 */
#include "VarnexKessa/app/InstanceForwarder.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "VarnexKessa/app/InstanceListener.h"
#include "platform/UniqueFd.h"

namespace varnex {

bool InstanceForwarder::forward(const std::filesystem::path& folder, const InstanceMessage& message,
                                double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const std::string path = (folder / InstanceListener::kSocketName).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The closing zero must fit too: with Linux's 108-byte sun_path, the longest path taken is 107
  // bytes.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  kessa::UniqueFd connection;
  for (;;) {
    connection.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.valid()) return false;
    if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      break;
    // The first instance holds the lock but may not listen yet.
    if ((errno != ENOENT && errno != ECONNREFUSED) || std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string bytes = message.encode();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote =
        send(connection.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  // The listener reads until end of file, so without this half-close it would wait out its time
  // limit and give no answer. The reading side stays open.
  shutdown(connection.get(), SHUT_WR);
  std::string answer;
  while (answer.size() < 3) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{connection.get(), POLLIN, 0};
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[3];
    // Asks only for the bytes still missing, so an answer arriving as "o" and then "k\n" stops at
    // exactly three.
    const ssize_t got = read(connection.get(), buffer, sizeof buffer - answer.size());
    if (got <= 0) return false;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer == "ok\n";
}

}  // namespace varnex
