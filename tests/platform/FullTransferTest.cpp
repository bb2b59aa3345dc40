// Whole-buffer reads and writes on real pipes and sockets: what arrives before the end, a
// deadline that passes, and a socket peer that went away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/FullTransfer.h"
#include "platform/UniqueFd.h"
#include "tests/support/TestPipe.h"

namespace kessa {
namespace {

using Pipe = testing::TestPipe;

int errnoOf(const auto& body) {
  try {
    body();
  } catch (const std::system_error& failure) {
    return failure.code().value();
  }
  return 0;
}

TEST(FullTransferTest, ReadsUntilFullOrTheEndAcrossManyWrites) {
  Pipe pipe;
  UniqueFd& reader = pipe.reader;
  UniqueFd& writer = pipe.writer;
  Bytes sent(300000);
  for (std::size_t at = 0; at < sent.size(); ++at) sent[at] = static_cast<std::uint8_t>(at * 7);
  std::jthread sender([&] {
    // Pieces of odd sizes, the last one a header-and-body pair.
    writeAll(writer.get(), ByteView(sent).first(1), "piece");
    writeAll(writer.get(), ByteView(sent).subspan(1, 99999), "piece");
    writeAll(writer.get(), ByteView(sent).subspan(100000, 3), ByteView(sent).subspan(100003),
             "piece");
    writer.reset();
  });
  Bytes first(100000);
  EXPECT_EQ(readFully(reader.get(), first, "first"), first.size());
  Bytes rest(sent.size());  // more than is left: stops at the end
  EXPECT_EQ(readFully(reader.get(), rest, "rest"), sent.size() - first.size());
  first.insert(first.end(), rest.begin(), rest.begin() + (sent.size() - first.size()));
  EXPECT_TRUE(first == sent);
}

TEST(FullTransferTest, ADeadlineThatPassesFailsWithTimedOut) {
  Pipe pipe;
  UniqueFd& reader = pipe.reader;
  UniqueFd& writer = pipe.writer;
  writeAll(writer.get(), bytesOf("ab"), "some");
  Bytes into(3);
  // The third byte never comes; the writer stays open, so only the deadline ends the wait.
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  EXPECT_EQ(errnoOf([&] { readFully(reader.get(), into, "late", soon); }), ETIMEDOUT);
  EXPECT_EQ(textOf(ByteView(into).first(2)), "ab");
  // With time left, the same read completes and ends at the end of input.
  writer.reset();
  Bytes none(1);
  EXPECT_EQ(readFully(reader.get(), none, "end",
                      std::chrono::steady_clock::now() + std::chrono::minutes(1)),
            0u);
}

TEST(FullTransferTest, ASocketWithoutItsPeerFailsWithBrokenPipeNotASignal) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd mine(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(errnoOf([&] { writeAll(mine.get(), bytesOf("x"), "gone", WriteTarget::kSocket); }),
            EPIPE);
}

TEST(FullTransferTest, FailuresCarryTheirErrnoAndName) {
  Bytes into(1);
  try {
    readFully(-1, into, "nothing here");
    FAIL() << "read of a closed descriptor";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code().value(), EBADF);
    EXPECT_NE(std::string(failure.what()).find("nothing here"), std::string::npos);
  }
  EXPECT_EQ(errnoOf([] { writeAll(-1, bytesOf("x"), "nowhere"); }), EBADF);
}

}  // namespace
}  // namespace kessa
