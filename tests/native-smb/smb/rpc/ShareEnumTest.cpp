/*
 * Checks both halves of the share enumeration stub. ShareEnum::level must find the requested level
 * behind a ServerName of varying length, or return nothing when the bytes run out. ShareEnum::stub
 * must write the NDR reply, compared as 32-bit little-endian words wherever the layout allows.
 */
#include <gtest/gtest.h>

#include "native-smb/smb/rpc/ShareEnum.h"
#include "native-smb/smb/wire/LittleEndian.h"

namespace smb {
namespace {

using kessa::Bytes;

Bytes words(std::initializer_list<std::uint32_t> values) {
  Bytes bytes;
  for (const std::uint32_t value : values) appendLittle(bytes, value);
  return bytes;
}

TEST(ShareEnumTest, FindsTheLevelBehindTheServerName) {
  // A null ServerName: the level follows at once.
  EXPECT_EQ(ShareEnum::level(words({0, 1, 0x20000})), 1u);
  // "\\LUMA" and its terminator: 7 units, so the level lies at 16 + 14 rounded up to 32.
  Bytes named = words({0x20000, 7, 0, 7});
  for (const char c : std::string("\\\\LUMA")) appendLittle<std::uint16_t>(named, c);
  appendLittle<std::uint16_t>(named, 0);
  // The string ends at 16 + 14 = 30, and two zero bytes bring the level to its 4-byte boundary at
  // 32.
  named.insert(named.end(), 2, 0);
  appendLittle<std::uint32_t>(named, 2);
  EXPECT_EQ(named.size(), 36u);
  EXPECT_EQ(ShareEnum::level(named), 2u);

  // Three of the level's four bytes remain.
  const Bytes cut(named.begin(), named.end() - 1);
  EXPECT_EQ(ShareEnum::level(cut), std::nullopt);
  EXPECT_EQ(ShareEnum::level(words({0x20000, 7, 0})), std::nullopt);
  // The string claims 1000 units, or 2000 bytes, where only 4 bytes follow its header.
  EXPECT_EQ(ShareEnum::level(words({0x20000, 1000, 0, 1000, 1})), std::nullopt);
  EXPECT_EQ(ShareEnum::level(words({0})), std::nullopt);
  EXPECT_EQ(ShareEnum::level({}), std::nullopt);
}

TEST(ShareEnumTest, WritesLevelZeroAsNdr) {
  // Level and union switch, container pointer, count, array pointer, array size and name pointer.
  // The string's maximum, offset and actual count follow, 2 units with the terminator.
  Bytes expected = words({0, 0, 0x20000, 1, 0x20004, 1, 0x20008, 2, 0, 2});
  const Bytes units = {'A', 0, 0, 0};
  expected.insert(expected.end(), units.begin(), units.end());
  // Total entries, a null resume handle and status 0.
  const Bytes tail = words({1, 0, 0});
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(ShareEnum::stub(0, {{"A", "", ShareEnum::kDiskTree}}), expected);
}

TEST(ShareEnumTest, WritesLevelOneWithTypesAndComments) {
  const Bytes stub = ShareEnum::stub(
      1, {{"kessa", "", ShareEnum::kDiskTree}, {"IPC$", "Remote IPC", ShareEnum::kSpecialIpc}});
  // Each entry is a triple of name pointer, type and comment pointer. Pointers count up by 4 from
  // 0x20000 in the order they are written, and an empty comment still gets one.
  const Bytes fixed =
      words({1, 1, 0x20000, 2, 0x20004, 2, 0x20008, 0, 0x2000C, 0x20010, 0x80000003, 0x20014});
  ASSERT_GE(stub.size(), fixed.size());
  EXPECT_EQ(Bytes(stub.begin(), stub.begin() + fixed.size()), fixed);
  // kessa (6 units), "" (1), IPC$ (5), Remote IPC (11), each padded to 4 bytes.
  const std::size_t strings = (12 + 12) + (12 + 4) + (12 + 12) + (12 + 24);
  // Each string has a 12-byte header, so the strings take 100 bytes. With 48 fixed bytes and the
  // 12 of the tail the stub is 160 long.
  ASSERT_EQ(stub.size(), fixed.size() + strings + 12);
  EXPECT_EQ(loadLittle<std::uint32_t>(stub, fixed.size()), 6u);
  EXPECT_EQ(Bytes(stub.end() - 12, stub.end()), words({2, 0, 0}));
}

TEST(ShareEnumTest, AnUnknownLevelGivesInvalidLevel) {
  // The level is echoed twice, with a null container, no entries, a null resume handle and status
  // 124, the Windows code for an invalid level.
  EXPECT_EQ(ShareEnum::stub(2, {{"kessa", "", 0}}), words({2, 2, 0, 0, 0, 124}));
}

}  // namespace
}  // namespace smb
