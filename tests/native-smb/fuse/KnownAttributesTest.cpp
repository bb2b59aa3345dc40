// What the FUSE front end keeps of a node's attributes: a reply holds for its seconds and until
// a change, and a reply that raced with a change is never kept, whichever order the change's
// edges and the reply come in.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "native-smb/fuse/KnownAttributes.h"
#include "tests/support/ManualClock.h"

namespace fusefront {
namespace {

served::Stat sized(std::uint64_t size) {
  served::Stat stat;
  stat.mode = served::Stat::kModeRegular | 0644;
  stat.size = size;
  return stat;
}

std::optional<std::uint64_t> sizeOf(const KnownAttributes& known, std::uint64_t node) {
  const std::optional<served::Stat> stat = known.known(node);
  return stat ? std::optional(stat->size) : std::nullopt;
}

TEST(KnownAttributesTest, AReplyHoldsForItsSecondsAndUntilAChangeOfItsNodeOrAnyOutsideChange) {
  const kessa::testing::ManualClock clock;
  KnownAttributes known(clock, 1.0);
  known.learn(2, sized(10), known.mark());
  known.learn(3, sized(30), known.mark());
  EXPECT_EQ(sizeOf(known, 2), 10u);
  clock.advance(0.9);
  EXPECT_EQ(sizeOf(known, 2), 10u);
  clock.advance(0.1);
  EXPECT_EQ(sizeOf(known, 2), std::nullopt) << "kept past its seconds";

  known.learn(2, sized(11), known.mark());
  known.learn(3, sized(31), known.mark());
  known.changed(2);
  EXPECT_EQ(sizeOf(known, 2), std::nullopt);
  EXPECT_EQ(sizeOf(known, 3), 31u) << "another node's change dropped this one";
  known.changedEverywhere();
  EXPECT_EQ(sizeOf(known, 3), std::nullopt);
  EXPECT_EQ(sizeOf(known, 4), std::nullopt);
}

// A reply is made between its mark and its learn(); a change has an edge before its request and
// one after (changed() or changedTo()). Any edge between a reply's mark and its learn() voids
// it; a change's own reply is kept when no other change came during it.
TEST(KnownAttributesTest, AReplyThatRacedWithAChangeIsNeverKept) {
  const kessa::testing::ManualClock clock;
  struct Case {
    const char* name;
    std::function<void(KnownAttributes&)> steps;
    std::optional<std::uint64_t> kept;
  };
  const Case cases[] = {
      {"a read alone", [](KnownAttributes& k) { k.learn(2, sized(1), k.mark()); }, 1},
      {"a read marked before a change's first edge",
       [](KnownAttributes& k) {
         const auto mark = k.mark();
         k.changed(2);
         k.learn(2, sized(1), mark);
         k.changed(2);
       },
       std::nullopt},
      {"a read marked between a change's edges",
       [](KnownAttributes& k) {
         k.changed(2);
         const auto mark = k.mark();
         k.learn(2, sized(1), mark);
         k.changed(2);
       },
       std::nullopt},
      {"a read learnt after the change it marked inside",
       [](KnownAttributes& k) {
         k.changed(2);
         const auto mark = k.mark();
         k.changed(2);
         k.learn(2, sized(1), mark);
       },
       std::nullopt},
      {"a read of another node during a change",
       [](KnownAttributes& k) {
         k.changed(3);
         const auto mark = k.mark();
         k.changed(3);
         k.learn(2, sized(1), mark);
       },
       std::nullopt},
      {"a change's own reply",
       [](KnownAttributes& k) {
         k.changed(2);
         const auto mark = k.mark();
         k.changedTo(2, sized(5), mark);
       },
       5},
      {"a change's reply over a read that came back during it",
       [](KnownAttributes& k) {
         k.changed(2);
         const auto mark = k.mark();
         k.learn(2, sized(1), k.mark());
         k.changedTo(2, sized(5), mark);
       },
       5},
      {"a read learnt after a change's reply, marked before it",
       [](KnownAttributes& k) {
         k.changed(2);
         const auto mark = k.mark();
         const auto read = k.mark();
         k.changedTo(2, sized(5), mark);
         k.learn(2, sized(1), read);
       },
       5},
      {"a change's reply while another change ran",
       [](KnownAttributes& k) {
         k.changed(2);
         const auto mark = k.mark();
         k.changed(2);
         k.changed(2);
         k.changedTo(2, sized(5), mark);
       },
       std::nullopt},
      {"an outside change during a read",
       [](KnownAttributes& k) {
         const auto mark = k.mark();
         k.changedEverywhere();
         k.learn(2, sized(1), mark);
       },
       std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    KnownAttributes known(clock, 1.0);
    test.steps(known);
    EXPECT_EQ(sizeOf(known, 2), test.kept);
  }
}

// Entries that expired go as new ones come, so a mount that meets a million files in passing
// keeps about one period's worth; what still holds stays.
TEST(KnownAttributesTest, ExpiredEntriesAreSweptWhileThoseThatHoldStay) {
  const kessa::testing::ManualClock clock;
  KnownAttributes known(clock, 1.0);
  std::uint64_t node = 2;
  for (int period = 0; period < 100; ++period) {
    for (int index = 0; index < 5000; ++index, ++node) known.learn(node, sized(node), known.mark());
    clock.advance(1);
  }
  for (int index = 0; index < 5000; ++index, ++node) known.learn(node, sized(node), known.mark());
  EXPECT_LE(known.entriesForTesting(), 3u * 5000u);
  EXPECT_EQ(sizeOf(known, node - 1), node - 1);
  EXPECT_EQ(sizeOf(known, node - 5000), node - 5000);
  EXPECT_EQ(sizeOf(known, node - 5001), std::nullopt);
}

}  // namespace
}  // namespace fusefront
