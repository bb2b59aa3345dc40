// The journal bridge with a content region, over a real pipe pair to a host in this process that
// maps the same region through a descriptor of its own: data stays in the frames until a reply
// names its request's slot back, then a write's data and a read's reply cross through the
// region; and every reply pointing outside it breaks the bridge for good.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "native-smb/mount/JournalBridge.h"
#include "platform/Base64.h"
#include "platform/ContentRegion.h"
#include "platform/FullTransfer.h"
#include "platform/Json.h"
#include "platform/MountChannel.h"
#include "tests/support/BytePattern.h"
#include "tests/support/RawFrame.h"

namespace nativemount {
namespace {

using kessa::Bytes;
using kessa::Json;
using kessa::MountChannel;

constexpr std::size_t kSlotBytes = static_cast<std::size_t>(MountChannel::kMaximumIO);

// Where a host names its reply's request: as the journal host does, first; after the other
// members; not at all (a host that answers in order).
enum class Naming { first, last, none };

// A host that answers each request with what `answer` makes of it and of the region as the
// host maps it, keeping every request's JSON. It reads `batch` requests before it answers any,
// then answers them in that order or `reversed`, naming their ids as `naming` says.
class RegionHost {
 public:
  using Answer = std::function<Json(const Json& request, kessa::ContentRegion& region)>;

  explicit RegionHost(Answer answer, std::size_t batch = 1, bool reversed = false,
                      Naming naming = Naming::none)
      : answer_(std::move(answer)), batch_(batch), reversed_(reversed), naming_(naming) {
    kessa::ContentRegion made =
        kessa::ContentRegion::create(MountChannel::kContentSlots, kSlotBytes);
    region_.emplace(
        kessa::ContentRegion::adopt(kessa::UniqueFd(::fcntl(made.fd(), F_DUPFD_CLOEXEC, 0)),
                                    kSlotBytes, MountChannel::kMaximumContentSlots));
    int requests[2];
    int replies[2];
    EXPECT_EQ(::pipe2(requests, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    in_.reset(requests[0]);
    out_.reset(replies[1]);
    bridge_.emplace(
        kessa::UniqueFd(requests[1]), kessa::UniqueFd(replies[0]),
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          logged_.push_back(line);
        },
        std::chrono::hours(24), std::move(made));
    serving_ = std::thread([this] { serve(); });
  }
  ~RegionHost() {
    bridge_.reset();
    serving_.join();
  }

  JournalBridge& bridge() { return *bridge_; }
  // The region as the host maps it.
  kessa::ContentRegion& region() { return *region_; }
  std::vector<Json> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex_);
    return logged_;
  }

 private:
  void serve() {
    for (;;) {
      std::vector<Json> batch;
      while (batch.size() < batch_) {
        kessa::JsonFrame::Read request = MountChannel::kFrame.read(in_.get());
        if (request.outcome != kessa::JsonFrame::Outcome::kBody) return;
        batch.push_back(kessa::json::parse(request.body));
        std::lock_guard lock(mutex_);
        requests_.push_back(batch.back());
      }
      if (reversed_) std::reverse(batch.begin(), batch.end());
      for (const Json& request : batch) {
        std::string reply = answer_(request, *region_).dump();
        const std::string id = request.contains("id") ? request["id"].dump() : "0";
        const std::string rest = reply.size() > 2 ? "," + reply.substr(1) : "}";
        if (naming_ == Naming::first) reply = R"({"id":)" + id + rest;
        if (naming_ == Naming::last) {
          reply = reply.size() > 2 ? reply.substr(0, reply.size() - 1) + R"(,"id":)" + id + "}"
                                   : R"({"id":)" + id + "}";
        }
        try {
          kessa::writeAll(out_.get(), kessa::testing::rawFrame(reply), "reply");
        } catch (const std::system_error&) {
          return;
        }
      }
    }
  }

  Answer answer_;
  const std::size_t batch_;
  const bool reversed_;
  const Naming naming_;
  std::optional<kessa::ContentRegion> region_;
  std::mutex mutex_;
  std::vector<Json> requests_;
  std::vector<std::string> logged_;
  kessa::UniqueFd in_;
  kessa::UniqueFd out_;
  std::optional<JournalBridge> bridge_;
  std::thread serving_;
};

// A file of `content` served as a host holding the region serves it, or, when `namesSlots` is
// false, as a host without one: data in the frames, slots ignored. Writes land in `content`.
RegionHost::Answer fileHost(Bytes& content, bool namesSlots) {
  return [&content, namesSlots](const Json& request, kessa::ContentRegion& region) {
    Json reply = Json::object();
    const std::string operation = request["operation"];
    const std::size_t slot = request.value("slot", 0);
    if (operation == "write") {
      const std::size_t offset = request["offset"];
      Bytes data;
      if (request.contains("slotBytes")) {
        const std::size_t count = request["slotBytes"];
        data.assign(region.slot(slot).begin(), region.slot(slot).begin() + count);
      } else {
        data = *kessa::decodeBase64(request["bytes"].get<std::string>());
      }
      if (content.size() < offset + data.size()) content.resize(offset + data.size());
      std::copy(data.begin(), data.end(), content.begin() + offset);
      reply["entry"] = Json{{"inode", "i"},
                            {"path", "/f"},
                            {"kind", "file"},
                            {"size", content.size()},
                            {"modified", 1}};
    } else if (operation == "read") {
      const std::size_t offset = std::min(request["offset"].get<std::size_t>(), content.size());
      const std::size_t count =
          std::min(request["length"].get<std::size_t>(), content.size() - offset);
      const auto from = content.begin() + static_cast<std::ptrdiff_t>(offset);
      if (namesSlots) {
        std::copy(from, from + count, region.slot(slot).begin());
        reply["slotBytes"] = count;
      } else {
        reply["bytes"] = kessa::encodeBase64(Bytes(from, from + count));
      }
    } else {
      reply["entry"] =
          Json{{"inode", "/"}, {"path", "/"}, {"kind", "directory"}, {"size", 0}, {"modified", 1}};
    }
    if (namesSlots && request.contains("slot")) reply["slot"] = request["slot"];
    return reply;
  };
}

BridgeRequest stat() {
  BridgeRequest request;
  request.operation = "stat";
  request.path = "/";
  return request;
}

BridgeRequest write(Bytes bytes, std::int64_t offset) {
  BridgeRequest request;
  request.operation = "write";
  request.inode = "i";
  request.offset = offset;
  request.bytes = std::move(bytes);
  return request;
}

BridgeRequest readRequest(std::int64_t offset, std::size_t length) {
  BridgeRequest request;
  request.operation = "read";
  request.inode = "i";
  request.offset = offset;
  request.length = static_cast<std::int64_t>(length);
  return request;
}

// Reads `length` bytes at `offset` into a buffer of that size.
Bytes read(JournalBridge& bridge, std::int64_t offset, std::size_t length,
           std::error_code* error = nullptr) {
  Bytes buffer(length);
  BridgeResponse reply;
  const std::error_code got = bridge.call(readRequest(offset, length), reply, buffer);
  if (error) *error = got;
  EXPECT_TRUE(reply.placed || got) << "the read was not put in the caller's buffer";
  buffer.resize(reply.placed.value_or(0));
  return buffer;
}

TEST(JournalBridgeTest, DataCrossesThroughTheRegionOnceTheHostNamesItsSlotBack) {
  for (const bool namesSlots : {true, false}) {
    SCOPED_TRACE(namesSlots ? "a host holding the region" : "a host without one");
    Bytes content;
    RegionHost host(fileHost(content, namesSlots));
    BridgeResponse reply;
    ASSERT_FALSE(host.bridge().call(stat(), reply));
    const Bytes data = kessa::testing::pattern(0, kSlotBytes, 3);
    ASSERT_FALSE(host.bridge().call(write(data, 0), reply));
    ASSERT_FALSE(host.bridge().call(
        write(Bytes(data.begin(), data.begin() + 9), static_cast<std::int64_t>(kSlotBytes)),
        reply));
    EXPECT_EQ(content.size(), kSlotBytes + 9);
    EXPECT_EQ(read(host.bridge(), 0, kSlotBytes), data);
    EXPECT_EQ(read(host.bridge(), static_cast<std::int64_t>(kSlotBytes), 100),
              Bytes(data.begin(), data.begin() + 9));

    const std::vector<Json> sent = host.requests();
    ASSERT_EQ(sent.size(), 5u);
    for (std::size_t each = 0; each < sent.size(); ++each) {
      // Each request has a slot of its own in turn, so a reply naming another is stale.
      EXPECT_EQ(sent[each]["slot"], each % MountChannel::kContentSlots) << each;
    }
    for (const std::size_t each : {1, 2}) {
      EXPECT_EQ(sent[each].contains("slotBytes"), namesSlots) << each;
      EXPECT_EQ(sent[each].contains("bytes"), !namesSlots) << each;
    }
    EXPECT_EQ(sent[2].value("slotBytes", 9), 9);
    EXPECT_TRUE(host.logged().empty());
  }
}

// A read shown in place hands over its data where it arrived, in its slot with a host holding
// the region and in the frame without one; while the data is being passed on, the calls of other
// threads go on in the other slot and never touch it.
TEST(JournalBridgeTest, AReadShownInPlaceKeepsItsSlotUntilItIsPassedOn) {
  for (const bool namesSlots : {true, false}) {
    SCOPED_TRACE(namesSlots ? "a host holding the region" : "a host without one");
    Bytes content = kessa::testing::pattern(0, 3 * kSlotBytes, 5);
    const Bytes original = content;
    RegionHost host(fileHost(content, namesSlots));
    BridgeResponse reply;
    ASSERT_FALSE(host.bridge().call(stat(), reply));
    const std::size_t before = host.requests().size();
    int uses = 0;
    std::size_t lentSlot = 0;
    const std::error_code error = host.bridge().readInPlace(
        readRequest(7, kSlotBytes), [&](std::span<const std::uint8_t> data) {
          ++uses;
          lentSlot = host.requests().back().value("slot", 0);
          // Another thread reads and writes the whole file while the data is held.
          std::thread other([&] {
            for (std::size_t each = 0; each < 3; ++each) {
              const auto at = static_cast<std::int64_t>(each * kSlotBytes);
              EXPECT_EQ(read(host.bridge(), at, kSlotBytes),
                        Bytes(original.begin() + at, original.begin() + at + kSlotBytes));
              EXPECT_FALSE(host.bridge().call(write(Bytes(kSlotBytes, 0xEE), at), reply));
            }
          });
          other.join();
          EXPECT_TRUE(std::equal(data.begin(), data.end(), original.begin() + 7,
                                 original.begin() + 7 + kSlotBytes) &&
                      data.size() == kSlotBytes)
              << "the data changed while it was held";
          if (namesSlots) {
            // The data is the slot itself: what the host writes there shows in it.
            host.region().slot(lentSlot)[0] ^= 0xFF;
            EXPECT_EQ(data[0], original[7] ^ 0xFF) << "the data was copied out of its slot";
          }
        });
    EXPECT_FALSE(error);
    EXPECT_EQ(uses, 1);
    EXPECT_EQ(content, Bytes(content.size(), 0xEE));
    const std::vector<Json> sent = host.requests();
    ASSERT_EQ(sent.size(), before + 7);
    for (std::size_t each = before + 1; each < sent.size(); ++each) {
      EXPECT_NE(sent[each]["slot"], lentSlot) << "request " << each << " named the lent slot";
    }
    EXPECT_TRUE(host.logged().empty());
  }
}

// Each reply out of the rules answers its read with EIO, names why once, and leaves the bridge
// broken: no later request is written.
TEST(JournalBridgeTest, AReplyPointingOutsideTheRegionBreaksTheBridge) {
  struct Case {
    const char* name;
    std::function<Json(const Json& request)> reply;
  };
  const Case cases[] = {
      {"another slot than the request's",
       [](const Json& request) {
         return Json{{"slot", 1 - request["slot"].get<int>()}, {"slotBytes", 4}};
       }},
      {"a slot past the region's",
       [](const Json&) {
         return Json{{"slot", MountChannel::kContentSlots}, {"slotBytes", 4}};
       }},
      {"more data than the request asked for",
       [](const Json& request) {
         return Json{{"slot", request["slot"]}, {"slotBytes", 65}};
       }},
      {"more data than a slot holds",
       [](const Json& request) {
         return Json{{"slot", request["slot"]}, {"slotBytes", kSlotBytes + 1}};
       }},
      {"a negative count",
       [](const Json& request) {
         return Json{{"slot", request["slot"]}, {"slotBytes", -1}};
       }},
      {"data in a slot the reply does not name",
       [](const Json&) {
         return Json{{"slotBytes", 4}};
       }},
      {"data both in the slot and in the frame",
       [](const Json& request) {
         return Json{{"slot", request["slot"]}, {"slotBytes", 4}, {"bytes", "QUJD"}};
       }},
  };
  for (const Case& each : cases)
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(each.name) + (inPlace ? ", shown in place" : ", into a buffer"));
      bool first = true;
      RegionHost host([&](const Json& request, kessa::ContentRegion&) {
        if (std::exchange(first, false)) return Json{{"slot", request["slot"]}};
        return each.reply(request);
      });
      BridgeResponse reply;
      ASSERT_FALSE(host.bridge().call(stat(), reply));
      std::error_code error;
      if (inPlace) {
        error = host.bridge().readInPlace(readRequest(0, 64), [](std::span<const std::uint8_t>) {
          ADD_FAILURE() << "a broken reply's data was handed over";
        });
      } else {
        read(host.bridge(), 0, 64, &error);
      }
      EXPECT_EQ(error, std::errc::io_error);
      EXPECT_EQ(host.bridge().call(stat(), reply), std::errc::io_error);
      EXPECT_EQ(host.requests().size(), 2u) << "a broken bridge wrote again";
      EXPECT_EQ(
          host.logged(),
          (std::vector<std::string>{
              "Native mount transport: input/output error in read of i: the channel to the "
              "journal host broke (the reply's content region slot did not match its request)",
              "Native mount transport: input/output error in stat of /: the channel to the "
              "journal host broke earlier"}));
    }
  // Data in a slot for a request that reads nothing is as far out of the rules.
  RegionHost host([](const Json& request, kessa::ContentRegion&) {
    return Json{{"slot", request["slot"]}, {"slotBytes", 0}};
  });
  BridgeResponse reply;
  EXPECT_EQ(host.bridge().call(stat(), reply), std::errc::io_error);
}

// Requests of several threads are in flight together, and each caller gets its own reply
// whatever the order the host answers in: found by the id the reply names first (the journal
// host's form) or elsewhere, or, from a host naming none, in the order sent. A read's data
// reaches its own caller's buffer, through the frame or each through its own slot.
TEST(JournalBridgeTest, RequestsInFlightTogetherEachGetTheirOwnReply) {
  struct Case {
    const char* name;
    bool reversed;
    Naming naming;
    bool namesSlots;
  };
  const Case cases[] = {
      {"answered in reverse, ids first", true, Naming::first, false},
      {"answered in reverse, ids first, data in slots", true, Naming::first, true},
      {"answered in reverse, ids last", true, Naming::last, false},
      {"answered in order, no ids", false, Naming::none, false},
      {"answered in order, no ids, data in slots", false, Naming::none, true},
  };
  constexpr std::size_t kCallers = 4;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    Bytes content = kessa::testing::pattern(0, 4 * 1000, 5);
    RegionHost host(fileHost(content, each.namesSlots), kCallers, each.reversed, each.naming);
    std::vector<Bytes> got(kCallers);
    std::vector<std::error_code> errors(kCallers);
    std::vector<std::thread> callers;
    for (std::size_t caller = 0; caller < kCallers; ++caller) {
      callers.emplace_back([&, caller] {
        got[caller] =
            read(host.bridge(), static_cast<std::int64_t>(caller * 1000), 1000, &errors[caller]);
      });
    }
    for (std::thread& caller : callers) caller.join();
    for (std::size_t caller = 0; caller < kCallers; ++caller) {
      EXPECT_FALSE(errors[caller]) << caller;
      EXPECT_EQ(got[caller],
                Bytes(content.begin() + static_cast<std::ptrdiff_t>(caller * 1000),
                      content.begin() + static_cast<std::ptrdiff_t>(caller * 1000 + 1000)))
          << caller;
    }
    const std::vector<Json> sent = host.requests();
    ASSERT_EQ(sent.size(), kCallers);
    std::set<std::int64_t> ids;
    std::set<std::int64_t> slots;
    for (const Json& request : sent) {
      ids.insert(request["id"].get<std::int64_t>());
      slots.insert(request["slot"].get<std::int64_t>());
    }
    EXPECT_EQ(ids.size(), kCallers) << "two requests in flight had one id";
    EXPECT_EQ(slots.size(), kCallers) << "two requests in flight had one slot";
    EXPECT_TRUE(host.logged().empty());
  }
}

// A reply naming an id no request waits for leaves the pipes out of step: every exchange in
// flight fails, and every later one, without a request written.
TEST(JournalBridgeTest, AReplyToNoRequestInFlightFailsEveryExchangeInFlight) {
  constexpr std::size_t kCallers = 3;
  RegionHost host(
      [](const Json&, kessa::ContentRegion&) {
        return Json{{"entry", Json{{"inode", "/"}, {"path", "/"}, {"kind", "directory"}}},
                    {"id", 99}};
      },
      kCallers);
  std::vector<std::error_code> errors(kCallers);
  std::vector<std::thread> callers;
  for (std::size_t caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&, caller] {
      BridgeRequest request = stat();
      request.path = "/" + std::to_string(caller);
      BridgeResponse reply;
      errors[caller] = host.bridge().call(request, reply);
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (const std::error_code& error : errors) EXPECT_EQ(error, std::errc::io_error);
  BridgeResponse reply;
  EXPECT_EQ(host.bridge().call(stat(), reply), std::errc::io_error);
  EXPECT_EQ(host.requests().size(), kCallers) << "a broken bridge wrote again";
  // One line for the cause, naming whichever exchange met it first, then the later call.
  const std::vector<std::string> logged = host.logged();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find(": the channel to the journal host broke (a reply answered no request "
                           "in flight)"),
            std::string::npos)
      << logged[0];
  EXPECT_EQ(logged[1],
            "Native mount transport: input/output error in stat of /: the channel to the journal "
            "host broke earlier");
}

}  // namespace
}  // namespace nativemount
