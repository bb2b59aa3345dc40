/*
 * Gathers facts from the kernel's netlink dump replies and judges from them whether the machine
 * has a network path. add() walks one received buffer and sorts its messages into link flags,
 * global addresses and a default-route mark, which build up over successive calls. satisfied()
 * joins them only when asked, so the order of the link, address and route dumps does not matter.
 */
#include "platform/NetworkPathFacts.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstdint>
#include <cstring>

namespace kessa {
namespace {

// Copies a fixed header out of a payload; false when the payload is too short for it.
template <class Header>
bool readHeader(std::span<const std::byte> payload, Header& header) {
  if (payload.size() < sizeof(Header)) return false;
  std::memcpy(&header, payload.data(), sizeof(Header));
  return true;
}

// The route attributes after a fixed header of `headerSize` bytes, as (type, data) pairs.
template <class Visit>
void eachAttribute(std::span<const std::byte> payload, std::size_t headerSize, Visit visit) {
  // Lengths are checked against the payload before each visit, and a malformed one ends the walk.
  // Attributes start on 4-byte boundaries: one with rta_len 6 holds 2 bytes of data, and the next
  // begins 8 bytes on.
  std::size_t at = NLMSG_ALIGN(headerSize);
  while (at + sizeof(rtattr) <= payload.size()) {
    rtattr attribute{};
    std::memcpy(&attribute, payload.data() + at, sizeof attribute);
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > payload.size() - at) return;
    visit(attribute.rta_type,
          payload.subspan(at + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0)));
    at += RTA_ALIGN(attribute.rta_len);
  }
}

}  // namespace

bool NetworkPathFacts::add(std::span<const std::byte> messages) {
  bool done = false;
  std::size_t at = 0;
  while (at + sizeof(nlmsghdr) <= messages.size()) {
    nlmsghdr header{};
    std::memcpy(&header, messages.data() + at, sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > messages.size() - at) break;
    const auto payload = messages.subspan(at + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    switch (header.nlmsg_type) {
      // Either type ends the kernel's reply, so the caller must stop receiving; another blocking
      // recv would wait for data that is not coming.
      case NLMSG_DONE:
      case NLMSG_ERROR:
        done = true;
        break;
      case RTM_NEWLINK:
        addLink(payload);
        break;
      case RTM_NEWADDR:
        addAddress(payload);
        break;
      case RTM_NEWROUTE:
        addRoute(payload);
        break;
      default:
        break;
    }
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
  return done;
}

void NetworkPathFacts::addLink(std::span<const std::byte> payload) {
  ifinfomsg link{};
  // A later message for the same interface index replaces its flags.
  if (readHeader(payload, link)) linkFlags_[link.ifi_index] = link.ifi_flags;
}

void NetworkPathFacts::addAddress(std::span<const std::byte> payload) {
  ifaddrmsg address{};
  if (!readHeader(payload, address) || address.ifa_scope != RT_SCOPE_UNIVERSE) return;
  // Addresses still being checked for duplicates cannot carry traffic yet.
  if ((address.ifa_flags & IFA_F_TENTATIVE) != 0) return;
  globalAddresses_.insert(static_cast<int>(address.ifa_index));
}

void NetworkPathFacts::addRoute(std::span<const std::byte> payload) {
  rtmsg route{};
  if (!readHeader(payload, route)) return;
  // A destination prefix of length 0 matches every address, which makes this a default route;
  // unreachable or blackhole defaults are not unicast and do not count.
  if (route.rtm_dst_len != 0 || route.rtm_type != RTN_UNICAST) return;
  // The header's table field has only 8 bits, so an id such as 1000 arrives in RTA_TABLE, which
  // takes precedence.
  std::uint32_t table = route.rtm_table;
  eachAttribute(payload, sizeof route, [&](unsigned type, std::span<const std::byte> data) {
    if (type == RTA_TABLE && data.size() >= sizeof table)
      std::memcpy(&table, data.data(), sizeof table);
  });
  if (table != RT_TABLE_LOCAL) defaultRoute_ = true;
}

bool NetworkPathFacts::satisfied() const {
  if (defaultRoute_) return true;
  for (const int index : globalAddresses_) {
    const auto link = linkFlags_.find(index);
    if (link == linkFlags_.end()) continue;
    const unsigned flags = link->second;
    // An interface that is up but has no carrier lacks IFF_RUNNING, so its address alone does not
    // count.
    if ((flags & IFF_LOOPBACK) == 0 && (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace kessa
