// The journal host's end of the content region: a write's data taken from its slot, a reply's
// data put in its slot and the slot named back, the frame's form kept without a region, and
// every request that points outside the region refused as no request at all.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "KessaCore/drive/MountSlots.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/MountChannel.h"

namespace kessa {
namespace {

constexpr std::size_t kSlotBytes = static_cast<std::size_t>(MountChannel::kMaximumIO);

// A host's slots, with the helper's own mapping of the same region.
struct Region {
  Region() {
    ContentRegion made = ContentRegion::create(2, kSlotBytes);
    helper = ContentRegion::adopt(UniqueFd(::fcntl(made.fd(), F_DUPFD_CLOEXEC, 0)), kSlotBytes, 2);
    slots = MountSlots(std::move(made));
  }
  MountSlots slots;
  std::optional<ContentRegion> helper;
};

MountRequest write(std::optional<std::int64_t> slot, std::optional<std::int64_t> count) {
  MountRequest request("write");
  request.inode = "i";
  request.offset = 0;
  request.slot = slot;
  request.slotBytes = count;
  return request;
}

TEST(MountSlotsTest, AWritesDataComesFromItsSlotAndAReadsGoesIntoIt) {
  Region region;
  std::fill_n(region.helper->slot(1).begin(), 5, std::uint8_t{'w'});
  MountRequest written = write(1, 5);
  region.slots.take(written);
  EXPECT_EQ(written.bytes, Bytes(5, 'w'));

  MountRequest read("read");
  read.slot = 0;
  region.slots.take(read);
  EXPECT_FALSE(read.bytes);
  // A read puts its data straight into the slot the helper maps.
  ASSERT_EQ(read.into.size(), kSlotBytes);
  read.into[9] = 0x42;
  EXPECT_EQ(region.helper->slot(0)[9], 0x42);
  for (const std::size_t count : {std::size_t{0}, std::size_t{3}, kSlotBytes}) {
    MountResponse reply;
    reply.bytes = Bytes(count, 'r');
    region.slots.place(read, reply);
    EXPECT_FALSE(reply.bytes) << count;
    EXPECT_EQ(reply.slot, 0);
    EXPECT_EQ(reply.slotBytes, static_cast<std::int64_t>(count));
    EXPECT_TRUE(std::all_of(region.helper->slot(0).begin(),
                            region.helper->slot(0).begin() + static_cast<std::ptrdiff_t>(count),
                            [](std::uint8_t byte) { return byte == 'r'; }));
    EXPECT_EQ(textOf(reply.body()), R"({"slot":0,"slotBytes":)" + std::to_string(count) + "}");
  }

  // Any other reply only names the slot back; a failure stays its status alone.
  MountResponse entry;
  entry.entry = FileEntry{};
  region.slots.place(written, entry);
  EXPECT_EQ(entry.slot, 1);
  EXPECT_FALSE(entry.slotBytes);
  MountResponse failed =
      MountResponse::failed(std::make_exception_ptr(KessaFailure(KessaFailure::kNotFound, "gone")));
  region.slots.place(read, failed);
  EXPECT_EQ(textOf(failed.body()), R"({"status":404})");
}

TEST(MountSlotsTest, WithoutARegionTheFramesFormIsKept) {
  const MountSlots none;
  MountRequest read("read");
  read.slot = 0;
  none.take(read);
  MountResponse reply;
  reply.bytes = Bytes{1, 2};
  none.place(read, reply);
  EXPECT_EQ(reply.bytes, (Bytes{1, 2}));
  EXPECT_FALSE(reply.slot) << "a host without a region said it holds one";
  MountRequest written = write(0, 2);
  EXPECT_THROW(none.take(written), KessaFailure) << "a write whose data the host cannot see";
}

TEST(MountSlotsTest, ARequestPointingOutsideTheRegionIsNoRequest) {
  struct Case {
    const char* name;
    MountRequest request;
  };
  MountRequest both = write(0, 1);
  both.bytes = Bytes{1};
  MountRequest readOutside("read");
  readOutside.slot = 2;
  const Case cases[] = {
      {"a slot past the last", write(2, 1)},
      {"a negative slot", write(-1, 1)},
      {"a read's slot past the last", readOutside},
      {"data in a slot named by none", write(std::nullopt, 1)},
      {"more data than a slot holds", write(0, static_cast<std::int64_t>(kSlotBytes) + 1)},
      {"a negative count", write(0, -1)},
      {"data both in the frame and in a slot", both},
  };
  Region region;
  for (const Case& each : cases) {
    MountRequest request = each.request;
    try {
      region.slots.take(request);
      ADD_FAILURE() << each.name << " was taken";
    } catch (const KessaFailure& failure) {
      EXPECT_EQ(failure.status(), KessaFailure::kInternal) << each.name;
      EXPECT_EQ(failure.message(), "Invalid mount request.") << each.name;
    }
  }
  MountRequest whole = write(1, static_cast<std::int64_t>(kSlotBytes));
  region.slots.take(whole);
  EXPECT_EQ(whole.bytes->size(), kSlotBytes);
}

}  // namespace
}  // namespace kessa
