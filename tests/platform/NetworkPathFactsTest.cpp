// Route dump replies as the kernel sends them, built by hand: which tables make the path usable,
// and that a cut or lying message is skipped rather than read past its end.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>
#include <vector>

#include "platform/NetworkPathFacts.h"

namespace kessa {
namespace {

// Builds a buffer of netlink messages laid end to end, as in a dump reply. The adding methods
// return the builder itself, so a test can chain them in the order the messages should stand.
class Messages {
 public:
  // Body is copied byte by byte, so it must be a plain kernel structure that matches the message
  // type given.
  template <class Body>
  Messages& add(std::uint16_t type, const Body& body, std::vector<std::byte> attributes = {}) {
    // The length in the header counts the header, the aligned body and the attributes, but not the
    // padding after them. A route with a table attribute gives 16 + 12 + 8 = 36. The buffer grows
    // by the aligned length, so the next message starts on a boundary.
    const std::size_t length = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(Body)) + attributes.size());
    const std::size_t start = bytes_.size();
    bytes_.resize(start + NLMSG_ALIGN(length));
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(length);
    header.nlmsg_type = type;
    std::memcpy(bytes_.data() + start, &header, sizeof header);
    std::memcpy(bytes_.data() + start + NLMSG_HDRLEN, &body, sizeof body);
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!attributes.empty()) {
      std::memcpy(bytes_.data() + start + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(Body)),
                  attributes.data(), attributes.size());
    }
    return *this;
  }
  Messages& link(int index, unsigned flags) {
    ifinfomsg body{};
    body.ifi_index = index;
    body.ifi_flags = flags;
    return add(RTM_NEWLINK, body);
  }
  Messages& address(int index, unsigned char scope, unsigned char flags = 0) {
    ifaddrmsg body{};
    body.ifa_index = static_cast<unsigned>(index);
    body.ifa_scope = scope;
    body.ifa_flags = flags;
    return add(RTM_NEWADDR, body);
  }
  // The table field of the message is a single byte, so a number such as 1000 has to travel in a
  // 32-bit RTA_TABLE attribute. Without tableAttribute the message ends after its body.
  Messages& route(unsigned char dstLength, unsigned char table, unsigned char type = RTN_UNICAST,
                  std::optional<std::uint32_t> tableAttribute = std::nullopt) {
    rtmsg body{};
    body.rtm_dst_len = dstLength;
    body.rtm_table = table;
    body.rtm_type = type;
    std::vector<std::byte> attributes;
    if (tableAttribute) {
      rtattr attribute{};
      // The attribute's length covers its own 4-byte header and the 4-byte value, 8 in all.
      // RTA_LENGTH(0) is the size of that header alone, and so the offset at which the value goes.
      attribute.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
      attribute.rta_type = RTA_TABLE;
      attributes.resize(RTA_SPACE(sizeof(std::uint32_t)));
      std::memcpy(attributes.data(), &attribute, sizeof attribute);
      std::memcpy(attributes.data() + RTA_LENGTH(0), &*tableAttribute, sizeof(std::uint32_t));
    }
    return add(RTM_NEWROUTE, body, attributes);
  }
  Messages& done() {
    int code = 0;
    return add(NLMSG_DONE, code);
  }
  // The reference lets a test cut or overwrite the messages. It lives only as long as the builder,
  // which for an unnamed one is the end of the full expression.
  std::vector<std::byte>& bytes() { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;

struct Case {
  const char* name;
  Messages messages;
  bool satisfied;
};

TEST(NetworkPathFactsTest, WhatMakesThePathUsable) {
  std::vector<Case> cases;
  cases.push_back({"nothing", Messages(), false});
  cases.push_back({"global address on a running link",
                   Messages().link(2, kUpRunning).address(2, RT_SCOPE_UNIVERSE), true});
  cases.push_back({"global address on loopback",
                   Messages().link(1, kUpRunning | IFF_LOOPBACK).address(1, RT_SCOPE_UNIVERSE),
                   false});
  cases.push_back(
      {"link up but not running", Messages().link(2, IFF_UP).address(2, RT_SCOPE_UNIVERSE), false});
  cases.push_back(
      {"link-local address only", Messages().link(2, kUpRunning).address(2, RT_SCOPE_LINK), false});
  cases.push_back({"tentative address",
                   Messages().link(2, kUpRunning).address(2, RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE),
                   false});
  // The address names link 3 while the dump describes only link 2, so nothing shows that its link
  // is running.
  cases.push_back({"address on a link the dump lacks",
                   Messages().link(2, kUpRunning).address(3, RT_SCOPE_UNIVERSE), false});
  cases.push_back({"default route", Messages().route(0, RT_TABLE_MAIN), true});
  cases.push_back({"route to a subnet", Messages().route(24, RT_TABLE_MAIN), false});
  cases.push_back({"default of the local table", Messages().route(0, RT_TABLE_LOCAL), false});
  cases.push_back(
      {"unreachable default", Messages().route(0, RT_TABLE_MAIN, RTN_UNREACHABLE), false});
  cases.push_back({"default in a table numbered by attribute",
                   Messages().route(0, RT_TABLE_COMPAT, RTN_UNICAST, 1000), true});
  // The attribute wins over the byte in the body: read by the byte alone, this route would look
  // like the usable default in the case above.
  cases.push_back({"local table named by attribute",
                   Messages().route(0, RT_TABLE_COMPAT, RTN_UNICAST, RT_TABLE_LOCAL), false});
  for (auto& [name, messages, satisfied] : cases) {
    NetworkPathFacts facts;
    // No case ends with a done message, so add() reports that the dump is still open, yet
    // satisfied() already answers from what was gathered.
    EXPECT_FALSE(facts.add(messages.bytes())) << name;
    EXPECT_EQ(facts.satisfied(), satisfied) << name;
  }
}

TEST(NetworkPathFactsTest, FactsGatherAcrossBuffersUntilTheDumpEnds) {
  NetworkPathFacts facts;
  // The link and its address arrive in separate buffers, so the facts must remember the link until
  // the address comes. Only the buffer with the done message makes add() return true.
  EXPECT_FALSE(facts.add(Messages().link(2, kUpRunning).bytes()));
  EXPECT_TRUE(facts.add(Messages().address(2, RT_SCOPE_UNIVERSE).done().bytes()));
  EXPECT_TRUE(facts.satisfied());
}

TEST(NetworkPathFactsTest, MessagesThatLieAboutTheirLengthAreNotReadPastTheBuffer) {
  // Plain auto copies the builder. A reference would be left pointing at a temporary that is gone
  // after this statement.
  auto whole = Messages().link(2, kUpRunning).address(2, RT_SCOPE_UNIVERSE);
  // The link message takes 32 bytes and the address 24, so the cuts run from 0 to 55 of 56. From
  // 32 on the link is whole but the address never is, and a link alone does not make the path
  // usable.
  for (std::size_t cut = 0; cut < whole.bytes().size(); ++cut) {
    NetworkPathFacts facts;
    facts.add(std::span(whole.bytes().data(), cut));
    EXPECT_FALSE(facts.satisfied()) << cut;
  }
  // A header claiming more than the buffer holds ends the walk.
  auto lying = Messages().route(0, RT_TABLE_MAIN);
  nlmsghdr header{};
  std::memcpy(&header, lying.bytes().data(), sizeof header);
  // The message really has 28 bytes. Read as it stands, its default route would satisfy the path,
  // so a false answer shows it was skipped.
  header.nlmsg_len = 4096;
  std::memcpy(lying.bytes().data(), &header, sizeof header);
  NetworkPathFacts facts;
  facts.add(lying.bytes());
  EXPECT_FALSE(facts.satisfied());
}

}  // namespace
}  // namespace kessa
