// What the kernel's route tables say about the network path, gathered from the replies of netlink
// route dumps (links, addresses, routes). The path is satisfied when an interface other than
// loopback is up and running and holds an address of global scope, or when a default route
// exists. Every message is bounds-checked; anything malformed or of another kind is skipped.
// One owner; not safe for concurrent use.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <span>

namespace kessa {

class NetworkPathFacts {
 public:
  // Takes one buffer of netlink messages as received from a route socket. Returns true when the
  // buffer ends its dump (NLMSG_DONE or NLMSG_ERROR was among them).
  bool add(std::span<const std::byte> messages);

  bool satisfied() const;

 private:
  void addLink(std::span<const std::byte> payload);
  void addAddress(std::span<const std::byte> payload);
  void addRoute(std::span<const std::byte> payload);

  std::map<int, unsigned> linkFlags_;  // interface index -> IFF_* flags
  std::set<int> globalAddresses_;      // interface indexes with a global-scope address
  bool defaultRoute_ = false;
};

}  // namespace kessa
