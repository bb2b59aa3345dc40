// The slots of a real content region handed out by lease: in turn among the free ones, a lent
// slot to no one else until its lease ends, and a taker with every slot lent served the first one
// given back.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "native-smb/mount/ContentSlots.h"

namespace nativemount {
namespace {

constexpr std::size_t kSlots = 3;
constexpr std::size_t kSlotBytes = 4096;

TEST(ContentSlotsTest, SlotsGoOutInTurnAmongTheFreeOnes) {
  ContentSlots slots(kessa::ContentRegion::create(kSlots, kSlotBytes));
  // Each step takes a slot and keeps it or gives it back at once.
  const struct {
    bool keep;
    std::size_t expected;
  } steps[] = {{false, 0}, {false, 1}, {true, 2},  {false, 0},
               {true, 1},  {false, 0}, {false, 0}, {true, 0}};
  std::vector<ContentSlots::Lease> kept;
  for (std::size_t each = 0; each < std::size(steps); ++each) {
    ContentSlots::Lease lease = slots.take();
    EXPECT_EQ(lease.index(), steps[each].expected) << "step " << each;
    EXPECT_EQ(lease.bytes().size(), kSlotBytes);
    if (steps[each].keep) kept.push_back(std::move(lease));
  }
  // A moved lease keeps its slot until its last holder ends.
  ASSERT_EQ(kept.front().index(), 2u);
  std::optional<ContentSlots::Lease> moved(std::move(kept.front()));
  kept.clear();
  const ContentSlots::Lease one = slots.take();
  const ContentSlots::Lease zero = slots.take();
  EXPECT_EQ(one.index(), 1u);
  EXPECT_EQ(zero.index(), 0u) << "the moved lease's slot went out";
  moved.reset();
  EXPECT_EQ(slots.take().index(), 2u);
}

TEST(ContentSlotsTest, ATakerWithEverySlotLentGetsTheFirstGivenBack) {
  ContentSlots slots(kessa::ContentRegion::create(kSlots, kSlotBytes));
  std::vector<std::optional<ContentSlots::Lease>> lent;
  for (std::size_t each = 0; each < kSlots; ++each) lent.emplace_back(slots.take());
  // Distinct slots, each its own bytes.
  for (std::size_t each = 0; each < kSlots; ++each) lent[each]->bytes()[0] = std::uint8_t(each);
  for (std::size_t each = 0; each < kSlots; ++each) EXPECT_EQ(lent[each]->bytes()[0], each);

  std::optional<std::size_t> got;
  std::thread taker([&] { got = slots.take().index(); });
  // Whenever the taker asks, the only slot that can come free is the one given back here.
  lent[1].reset();
  taker.join();
  EXPECT_EQ(got, 1u);
}

}  // namespace
}  // namespace nativemount
