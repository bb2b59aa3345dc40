#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ForwardingFileSystem.h"
#include "platform/PrivateFiles.h"
#include "platform/ReadBuffer.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::TemporaryDirectory;

// A file that shrank after its size was taken: reads come in pieces of at most three bytes and
// the file ends after `available` of them, whatever it holds.
class ShrunkFile final : public ForwardingFileSystem {
 public:
  explicit ShrunkFile(std::int64_t available)
      : ForwardingFileSystem(FileSystem::real()), available_(available) {}

  std::size_t read(int fd, std::span<std::uint8_t> bytes, std::int64_t offset) override {
    const std::int64_t left = std::max<std::int64_t>(available_ - offset, 0);
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(left, 3));
    return ForwardingFileSystem::read(fd, bytes.first(std::min(bytes.size(), count)), offset);
  }

 private:
  const std::int64_t available_;
};

// Whatever the room held before it was read into, only the bytes read are ever seen.
TEST(ReadBufferTest, AShortReadIsCutToTheBytesRead) {
  TemporaryDirectory root;
  testing::writeFile(root / "state", "0123456789");
  for (const std::int64_t available : {0, 1, 5, 9}) {
    ShrunkFile files(available);
    const ReadBuffer read = PrivateFiles(files).readBuffer(root / "state", 64);
    EXPECT_EQ(textOf(read.view()), std::string("0123456789").substr(0, available)) << available;
    EXPECT_EQ(read.size(), static_cast<std::size_t>(available));
    EXPECT_EQ(textOf(PrivateFiles(files).read(root / "state", 64)), textOf(read.view()));
  }
}

TEST(ReadBufferTest, FillStopsAtTheRoomOrTheEndAndGrowKeepsWhatWasRead) {
  TemporaryDirectory root;
  testing::writeFile(root / "file", "abcdefgh");
  const UniqueFd fd(::open((root / "file").c_str(), O_RDONLY | O_CLOEXEC));
  ShrunkFile files(8);
  ReadBuffer buffer(5);
  EXPECT_EQ(buffer.fill(files, fd.get(), 0), 5u);
  EXPECT_TRUE(buffer.full());
  buffer.grow(16);
  EXPECT_EQ(textOf(buffer.view()), "abcde");
  EXPECT_EQ(buffer.fill(files, fd.get(), 5), 3u);
  EXPECT_FALSE(buffer.full());
  EXPECT_EQ(textOf(buffer.view()), "abcdefgh");
  buffer.grow(2);  // never below what was read
  EXPECT_EQ(buffer.capacity(), 8u);
  EXPECT_EQ(textOf(buffer.view()), "abcdefgh");
}

// A failing read is thrown; the bytes read before it stay, and no more.
TEST(ReadBufferTest, AFailedReadKeepsOnlyTheBytesReadBeforeIt) {
  TemporaryDirectory root;
  testing::writeFile(root / "file", "abcdefgh");
  const UniqueFd fd(::open((root / "file").c_str(), O_RDONLY | O_CLOEXEC));
  ShrunkFile pieces(8);
  testing::FaultInjectingFileSystem files(pieces);
  files.arm(testing::FaultInjectingFileSystem::Call::read, 2, EIO);
  ReadBuffer buffer(8);
  EXPECT_EQ(testing::errnoOf([&] { buffer.fill(files, fd.get(), 0); }), EIO);
  EXPECT_EQ(textOf(buffer.view()), "abc");
}

}  // namespace
}  // namespace kessa
