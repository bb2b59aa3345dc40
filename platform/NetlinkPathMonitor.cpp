#include "platform/NetlinkPathMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/NetworkPathFacts.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

constexpr std::size_t kReceiveBytes = 32 * 1024;

UniqueFd routeSocket(std::uint32_t groups) {
  UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) return socket;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    socket.reset();
  }
  return socket;
}

// Sends one dump request of `type` and feeds every reply to `facts`; false when the kernel could
// not be asked or answered.
bool dump(int socket, std::uint16_t type, std::uint32_t sequence, NetworkPathFacts& facts) {
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.body.rtgen_family = AF_UNSPEC;
  if (::send(socket, &request, request.header.nlmsg_len, 0) < 0) return false;
  std::vector<std::byte> buffer(kReceiveBytes);
  for (;;) {
    const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    if (facts.add(std::span(buffer.data(), static_cast<std::size_t>(got)))) return true;
  }
}

std::optional<bool> askKernel() {
  const UniqueFd socket = routeSocket(0);
  if (!socket.valid()) return std::nullopt;
  NetworkPathFacts facts;
  std::uint32_t sequence = 1;
  for (const std::uint16_t type : {RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE}) {
    if (!dump(socket.get(), type, sequence++, facts)) return std::nullopt;
  }
  return facts.satisfied();
}

}  // namespace

struct NetlinkPathMonitor::Watch {
  UniqueFd events;  // joined to the link, address and route groups
  Handler handler;

  void run(int wake) {
    std::optional<bool> reported;
    const auto report = [&] {
      // A table the kernel will not dump counts as satisfied, as when netlink is missing.
      const bool now = askKernel().value_or(true);
      if (reported != now) {
        reported = now;
        handler(now);
      }
    };
    report();
    std::vector<std::byte> buffer(kReceiveBytes);
    for (;;) {
      pollfd entries[2] = {{events.get(), POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents != 0) return;
      if ((entries[0].revents & (POLLERR | POLLNVAL | POLLHUP)) != 0 &&
          (entries[0].revents & POLLIN) == 0) {
        return;
      }
      // Drain the burst first: one change of a link brings many messages, and an overflow
      // (ENOBUFS) only means some were lost, which the dump below makes good.
      while (::recv(events.get(), buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0 ||
             errno == EINTR || errno == ENOBUFS) {
      }
      report();
    }
  }
};

std::optional<bool> NetlinkPathMonitor::currentlySatisfied() { return askKernel(); }

void NetlinkPathMonitor::start(Handler handler) {
  auto watch = std::make_shared<Watch>();
  watch->events = routeSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                              RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
  if (!watch->events.valid()) {
    handler(true);
    return;
  }
  watch->handler = std::move(handler);
  // From a started watcher on, its first report may destroy this object: nothing here after.
  if (!watcher_.start([watch](int wake) { watch->run(wake); })) watch->handler(true);
}

// The interface's factory lives with the one monitor it makes, so the interface names none.
std::unique_ptr<PathMonitor> PathMonitor::system() {
  return std::make_unique<NetlinkPathMonitor>();
}

}  // namespace kessa
