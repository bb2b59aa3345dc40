// The bytes of a file that hold data, from its base and its saved writes and truncations: holes
// that a lengthening truncation or a write past the end leaves take no room.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "KessaCore/namespace/NamespaceAllocation.h"
#include "KessaCore/records/KessaFailure.h"

namespace kessa {
namespace {

using C = JournalCommand;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// A Write command carries its offset but not its length. The length goes in the link's payload
// count, which stays 0 for commands without bytes.
NamespaceLink linkOf(JournalCommand command, std::int64_t payloadCount = 0) {
  return NamespaceLink{Uuid::random(), "inode", std::move(command), payloadCount};
}
NamespaceLink created() {
  return linkOf(C::Create{.path = "/f", .directory = false, .modified = std::nullopt});
}
NamespaceLink written(std::int64_t offset, std::int64_t count) {
  return linkOf(C::Write{.path = "/f",
                         .expected = JournalVersion::remote("v"),
                         .offset = offset,
                         .modified = std::nullopt},
                count);
}
NamespaceLink truncated(std::int64_t length) {
  return linkOf(C::Truncate{.path = "/f",
                            .expected = JournalVersion::remote("v"),
                            .length = length,
                            .modified = std::nullopt});
}

// `size` is the file's present length, holes included, and `baseSize` that of the service's
// version. An empty `baseSize` makes a node without a base, as for a file created here.
NamespaceNode nodeOf(std::int64_t size, std::optional<std::int64_t> baseSize) {
  NamespaceNode node;
  node.entry.path = "/f";
  node.entry.inode = "inode";
  node.entry.size = size;
  if (baseSize) {
    node.base = node.entry;
    node.base->size = *baseSize;
  }
  return node;
}

TEST(NamespaceAllocationTest, CountsTheBytesWrittenAndTheBaseButNoHole) {
  // Truncating to 4 GiB adds no bytes, so 4096 written at the start and 10 at the end make 4106.
  // Writes of 0 to 200 and 100 to 300 cover 300 bytes, not 400. Cutting 8192 bytes to 1024 loses
  // the rest for good, so growing to 1 MiB again still leaves 1024. In the last case the Create
  // starts the file afresh and the base's 5000 bytes no longer count.
  const struct {
    const char* name;
    std::int64_t size;
    std::optional<std::int64_t> base;
    std::vector<NamespaceLink> links;
    std::int64_t held;
  } cases[] = {
      {"a new file written whole",
       8192,
       {},
       {created(), written(0, 4096), written(4096, 4096)},
       8192},
      {"truncated to 4 GiB, a little written at both ends",
       4 * kGiB,
       {},
       {created(), truncated(4 * kGiB), written(0, 4096), written(4 * kGiB - 10, 10)},
       4106},
      {"a write past the end", 2 * kGiB + 1, {}, {created(), written(2 * kGiB, 1)}, 1},
      {"overlapping writes count once",
       300,
       {},
       {created(), written(0, 200), written(100, 200)},
       300},
      {"shrunk, then grown again",
       1 << 20,
       {},
       {created(), written(0, 8192), truncated(1024), truncated(1 << 20)},
       1024},
      {"the service's version under a lengthening", 4 * kGiB, 5000, {truncated(4 * kGiB)}, 5000},
      {"the service's version cut short", 100, 5000, {truncated(100)}, 100},
      {"an unchanged file of the service", 5000, 5000, {}, 5000},
      {"a file emptied and made again", 10, 5000, {created(), written(0, 10)}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NamespaceAllocation::heldBytes(nodeOf(c.size, c.base), c.links), c.held);
  }
}

TEST(NamespaceAllocationTest, APendingRestoreCountsTheWholeFileAndABadWriteIsRefused) {
  // The Restore brings back content whose holes the links do not tell, so the full size is
  // counted, although no write is queued.
  EXPECT_EQ(NamespaceAllocation::heldBytes(
                nodeOf(4 * kGiB, {}),
                {created(),
                 linkOf(C::Restore{
                     .path = "/f", .expected = JournalVersion::remote("v"), .version = "old"})}),
            4 * kGiB);
  // A negative offset is refused with a failure instead of being counted.
  EXPECT_THROW(NamespaceAllocation::heldBytes(nodeOf(10, {}), {written(-1, 10)}), KessaFailure);
  // Offset plus count would pass the largest 64-bit value here, so the end of the write cannot be
  // worked out and must be refused too.
  EXPECT_THROW(NamespaceAllocation::heldBytes(
                   nodeOf(10, {}), {written(std::numeric_limits<std::int64_t>::max(), 10)}),
               KessaFailure);
}

}  // namespace
}  // namespace kessa
