// Reads of the journal drive against the service double over HTTP: the caches first, a longer
// fetch for reads in sequence, and pending writes laid over the base version.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/KessaCore/drive/JournalDriveFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/OfflineStoreWriter.h"

namespace kessa {
namespace {

using testing::eventually;
using testing::JournalDriveFixture;
using testing::OfflineStoreWriter;

constexpr std::int64_t kRead = 64 * 1024;
constexpr std::int64_t kMiB = 1024 * 1024;

class JournalDriveReadTest : public JournalDriveFixture {
 protected:
  void SetUp() override {
    service().model().addFile(driveId_, "/big.bin", bytesOf(content_));
    inode_ = started(options()).entryAt("/big.bin").inode;
    service().clearLog();
  }
  // The lengths the content reads asked for, in order.
  std::vector<std::int64_t> fetched() {
    std::vector<std::int64_t> lengths;
    for (const auto& request : service().log().all()) {
      if (request.method == "GET") lengths.push_back(std::stoll(request.query().at("length")));
    }
    return lengths;
  }
  Bytes expected(std::int64_t offset, std::int64_t length) {
    return bytesOf(std::string_view(content_).substr(offset, length));
  }

  const std::string content_ = OfflineStoreWriter::pattern(4 << 20);
  std::string inode_;
};

TEST_F(JournalDriveReadTest, ReadsInSequenceFetchAheadAndTheRestComesFromTheCaches) {
  EXPECT_EQ(drive_->readForMount(inode_, 0, kRead), expected(0, kRead));
  EXPECT_EQ(drive_->readForMount(inode_, kRead, kRead), expected(kRead, kRead));
  const auto lengths = fetched();
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_GT(lengths[1], kRead);

  // Inside the fetched range nothing more is asked.
  EXPECT_EQ(drive_->readForMount(inode_, 2 * kRead, kRead), expected(2 * kRead, kRead));
  EXPECT_EQ(fetched().size(), 2u);
}

TEST_F(JournalDriveReadTest, AStreamAtTheLargestFetchHasTheNextWindowFetchedAhead) {
  // Reads in order until one fetches the largest window (1 MiB).
  std::int64_t offset = 0;
  while (fetched().empty() || fetched().back() < kMiB) {
    EXPECT_EQ(drive_->readForMount(inode_, offset, kRead), expected(offset, kRead));
    offset += kRead;
  }
  // The read of the last fetch began where its window begins; the window after it comes ahead,
  // on the drive's own thread, before any read asks for it.
  const std::int64_t top = offset - kRead;
  const auto aheadAt = [this](std::int64_t at) {
    return [this, at] {
      for (const auto& request : service().log().all()) {
        if (request.method == "GET" && std::stoll(request.query().at("offset")) == at) return true;
      }
      return false;
    };
  };
  ASSERT_TRUE(eventually(aheadAt(top + kMiB)));
  const std::size_t before = fetched().size();
  // Reading on to that window's start asks for nothing but the window after it.
  for (; offset <= top + kMiB; offset += kRead) {
    EXPECT_EQ(drive_->readForMount(inode_, offset, kRead), expected(offset, kRead));
  }
  ASSERT_TRUE(eventually(aheadAt(top + 2 * kMiB)));
  EXPECT_EQ(fetched().size(), before + 1);
}

TEST_F(JournalDriveReadTest, UnderMemoryPressureEveryByteIsFetchedOnceOnItsWayToTheDisk) {
  // A drive with a disk cache, whose memory cache keeps nothing: every fetched range reaches
  // the later reads only from the disk cache, or on its way there.
  const auto client = harness_.managedClient();
  harness_.memoryPressure().post(MemoryPressureSource::Level::critical);
  open(options(), client.get()).start();
  inode_ = drive_->entryAt("/big.bin").inode;
  service().clearLog();

  const auto size = static_cast<std::int64_t>(content_.size());
  for (std::int64_t offset = 0; offset < size; offset += 2 * kRead) {
    ASSERT_EQ(drive_->readForMount(inode_, offset, 2 * kRead), expected(offset, 2 * kRead));
  }
  EXPECT_EQ(client->rangeCache().usage().bytes, 0);
  // The content reads, in order of offset, follow each other without overlap or gap.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (const auto& request : service().log().all()) {
    if (request.method != "GET") continue;
    ranges.emplace_back(std::stoll(request.query().at("offset")),
                        std::stoll(request.query().at("length")));
  }
  std::ranges::sort(ranges);
  std::int64_t reached = 0;
  for (const auto& [offset, length] : ranges) {
    EXPECT_EQ(offset, reached) << "a range fetched twice, or one missing";
    reached = std::max(reached, offset + length);
  }
  EXPECT_EQ(reached, size);
  drive_.reset();  // before the client it uses
}

TEST_F(JournalDriveReadTest, APendingWriteIsLaidOverTheBase) {
  drive_->setNetworkAvailable(false);  // keep the write pending
  drive_->write(inode_, 10, bytesOf("LOCAL"));
  Bytes want = expected(0, 32);
  std::copy_n(bytesOf("LOCAL").begin(), 5, want.begin() + 10);
  EXPECT_EQ(drive_->readForMount(inode_, 0, 32), want);
  EXPECT_EQ(drive_->read(inode_, 0, 32), want);
}

TEST_F(JournalDriveReadTest, AReadPastTheEndOrOfNothingTakesTheGeneralPath) {
  EXPECT_TRUE(drive_->readForMount(inode_, static_cast<std::int64_t>(content_.size()), 10).empty());
  EXPECT_TRUE(drive_->readForMount(inode_, 0, 0).empty());
  EXPECT_TRUE(fetched().empty());
}

}  // namespace
}  // namespace kessa
