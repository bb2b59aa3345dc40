// The checks every mount request passes before a drive is asked, as tables at their limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "KessaCore/drive/MountRequestChecks.h"
#include "platform/MountChannel.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

// The message of the KessaFailure 400 that `body` throws; empty when it passes.
template <class Body>
std::string refusalOf(Body body) {
  // A failure with another status fails the test here, but its message is still returned, so the
  // caller's comparison reports it as well.
  const auto failure = testing::failureOf(body);
  if (!failure) return "";
  EXPECT_TRUE(failure->is(KessaFailure::kInvalidInput)) << failure->status();
  return failure->message();
}

// "/" then `length - 1` letters.
std::string pathOfLength(std::size_t length) { return "/" + std::string(length - 1, 'a'); }

TEST(MountRequestChecksTest, PathsAreAcceptedOnlyInTheirStrictForm) {
  // Only whole segments "." and ".." are refused, so "..x" and "..." pass. The length limit counts
  // the leading slash, and a trailing slash is accepted for the root alone. The last path is built
  // with an explicit length, because a plain literal would stop at the NUL and become the valid
  // "/a".
  const struct {
    std::optional<std::string> path;
    bool accepted;
  } cases[] = {
      {"/", true},
      {"/a/b.txt", true},
      {"/.hidden/..x/...", true},
      {pathOfLength(kMountMaximumPath), true},
      {pathOfLength(kMountMaximumPath + 1), false},
      {std::nullopt, false},
      {"", false},
      {"a/b", false},
      {"/a/./b", false},
      {"/a/..", false},
      {"/..", false},
      {"/.", false},
      {"/a//b", false},
      {"//", false},
      {"/a/", false},
      {std::string("/a\0b", 4), false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.path ? *each.path : "(absent)");
    // An accepted path must also come back unchanged.
    const std::string refusal =
        refusalOf([&] { EXPECT_EQ(MountRequestChecks::checkedPath(each.path), *each.path); });
    EXPECT_EQ(refusal, each.accepted ? "" : "Invalid mount path.");
  }
}

TEST(MountRequestChecksTest, IdentitiesAreBoundedButOtherwiseOpaque) {
  // Only the length counts, from 1 to kMountMaximumIdentity: text that would be refused as a path
  // passes here.
  const struct {
    std::optional<std::string> inode;
    bool accepted;
  } cases[] = {
      {std::string(kMountMaximumIdentity, 'i'), true},
      {"../ any text: /", true},
      {std::string(kMountMaximumIdentity + 1, 'i'), false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& each : cases) {
    MountRequest request("fstat");
    request.inode = each.inode;
    EXPECT_EQ(refusalOf([&] { MountRequestChecks::identity(request); }),
              each.accepted ? "" : "Invalid mount identity.")
        << (each.inode ? each.inode->size() : 0);
  }
}

TEST(MountRequestChecksTest, ReadRangesStayInsideOneTransferAndSigned64Bits) {
  // The rows near kLargest test the end of the range, offset plus length. It may equal kLargest,
  // as with kLargest - kMaximumIO plus kMaximumIO, but not pass it, as with kLargest plus 1. A
  // length of 0 is accepted even at the largest offset.
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> length;
    bool accepted;
  } cases[] = {
      {0, 0, true},
      {0, MountChannel::kMaximumIO, true},
      {0, MountChannel::kMaximumIO + 1, false},
      {0, -1, false},
      {kLargest, 0, true},
      {kLargest, 1, false},
      {kLargest - MountChannel::kMaximumIO, MountChannel::kMaximumIO, true},
      {-1, 0, false},
      {std::nullopt, 1, false},
      {0, std::nullopt, false},
  };
  for (const auto& each : cases) {
    MountRequest request("read");
    request.offset = each.offset;
    request.length = each.length;
    // The -999 only marks an absent value in the failure text; the request itself keeps the field
    // unset.
    EXPECT_EQ(refusalOf([&] { MountRequestChecks::checkReadRange(request); }),
              each.accepted ? "" : "Invalid read range.")
        << each.offset.value_or(-999) << " " << each.length.value_or(-999);
  }
}

TEST(MountRequestChecksTest, WriteRangesNeedBytesWithinOneTransfer) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  // Here the length is that of the data itself, so the column is a size and cannot be negative. An
  // empty write is accepted, while one without bytes is refused.
  const struct {
    std::optional<std::int64_t> offset;
    std::optional<std::size_t> size;
    bool accepted;
  } cases[] = {
      {0, 0, true},
      {7, MountChannel::kMaximumIO, true},
      {0, MountChannel::kMaximumIO + 1, false},
      {0, std::nullopt, false},
      {kLargest, 0, true},
      {kLargest, 1, false},
      {-1, 1, false},
      {std::nullopt, 1, false},
  };
  for (const auto& each : cases) {
    MountRequest request("write");
    request.offset = each.offset;
    // Left unset for an absent size, since Bytes of size 0 would turn the missing data into a
    // valid empty write.
    if (each.size) request.bytes = Bytes(*each.size, 'w');
    EXPECT_EQ(refusalOf([&] { MountRequestChecks::checkWriteRange(request); }),
              each.accepted ? "" : "Invalid write range.")
        << each.offset.value_or(-999) << " " << each.size.value_or(999);
  }
}

}  // namespace
}  // namespace kessa
