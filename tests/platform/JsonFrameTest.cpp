// The length-framed JSON codec over real pipes: frames at each end of a channel's limits, lengths
// it refuses before reading or allocating their bodies, input cut short at every byte, and reads
// and writes interrupted by signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/FullTransfer.h"
#include "platform/JsonFrame.h"
#include "platform/MountChannel.h"
#include "platform/UniqueFd.h"
#include "tests/support/Eventually.h"
#include "tests/support/RawFrame.h"
#include "tests/support/TestPipe.h"

namespace kessa {
namespace {

using Pipe = testing::TestPipe;

using Outcome = JsonFrame::Outcome;

// `{"a":"xxx…"}` of exactly `length` bytes (at least 8).
Bytes jsonOfLength(std::size_t length) {
  Bytes body = bytesOf(R"({"a":")");
  body.resize(length - 2, 'x');
  body.push_back('"');
  body.push_back('}');
  return body;
}

// Writes `raw` from another thread (it may exceed the pipe's buffer), then ends the input.
std::jthread sendRaw(Pipe& pipe, Bytes raw) {
  return std::jthread([&pipe, raw = std::move(raw)] {
    try {
      writeAll(pipe.writer.get(), raw, "raw");
    } catch (const std::system_error&) {
    }
    pipe.writer.reset();
  });
}

TEST(JsonFrameTest, BodiesOfOneToTheLimitRoundTripAndTheInputEndsCleanly) {
  for (const std::size_t limit :
       {std::size_t{8}, std::size_t{524288}, MountChannel::kMaximumFrame}) {
    SCOPED_TRACE(limit);
    const JsonFrame frames(limit);
    const Bytes largest = jsonOfLength(limit);
    Pipe pipe;
    std::jthread sender([&] {
      frames.write(pipe.writer.get(), bytesOf("1"));
      frames.write(pipe.writer.get(), largest);
      pipe.writer.reset();
    });
    const JsonFrame::Read first = frames.read(pipe.reader.get());
    EXPECT_EQ(first.outcome, Outcome::kBody);
    EXPECT_EQ(first.body, bytesOf("1"));
    const JsonFrame::Read second = frames.read(pipe.reader.get());
    EXPECT_EQ(second.outcome, Outcome::kBody);
    EXPECT_TRUE(second.body == largest);
    EXPECT_EQ(frames.read(pipe.reader.get()).outcome, Outcome::kEnded);
  }
}

TEST(JsonFrameTest, TheWireHoldsABigEndianLengthThenTheBody) {
  Pipe pipe;
  JsonFrame(1000).write(pipe.writer.get(), bytesOf("{}"));
  pipe.writer.reset();
  Bytes wire(16);
  wire.resize(readFully(pipe.reader.get(), wire, "wire"));
  EXPECT_EQ(wire, (Bytes{0, 0, 0, 2, '{', '}'}));
  EXPECT_EQ(JsonFrame::header(0x01020304), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(JsonFrame::lengthOf(Bytes{0xFF, 0, 1, 2}), 0xFF000102u);
}

TEST(JsonFrameTest, WriterRefusesLengthsOutsideTheLimitAndWritesNothing) {
  const JsonFrame frames(8);
  Pipe pipe;
  for (const std::size_t size : {std::size_t{0}, std::size_t{9}}) {
    EXPECT_FALSE(frames.fits(size));
    EXPECT_THROW(frames.write(pipe.writer.get(), Bytes(size, ' ')), std::length_error) << size;
  }
  pipe.writer.reset();
  EXPECT_EQ(frames.read(pipe.reader.get()).outcome, Outcome::kEnded);
}

// The length is checked before the body is read: what follows the header stays in the pipe.
TEST(JsonFrameTest, ReaderRefusesLengthsOutsideTheLimitBeforeReadingTheBody) {
  const JsonFrame frames(8);
  for (const std::uint32_t length : {0u, 9u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    Pipe pipe;
    const auto header = JsonFrame::header(length);
    writeAll(pipe.writer.get(), header, bytesOf("after"), "raw");
    pipe.writer.reset();
    const JsonFrame::Read frame = frames.read(pipe.reader.get());
    EXPECT_EQ(frame.outcome, Outcome::kBadLength);
    EXPECT_TRUE(frame.body.empty());
    Bytes rest(16);
    rest.resize(readFully(pipe.reader.get(), rest, "rest"));
    EXPECT_EQ(textOf(rest), "after");
  }
}

// VmData of this process, in bytes.
rlim_t dataInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// A child whose data limit leaves it 256 MiB reads a frame that announces 4 GiB: it must refuse
// it without trying to make room for the body (an allocation that size would fail and end it).
TEST(JsonFrameTest, ALengthPastTheLimitIsRefusedWithoutAllocating) {
  Pipe pipe;
  const auto header = JsonFrame::header(0xFFFFFFFF);
  writeAll(pipe.writer.get(), header, "raw");
  pipe.writer.reset();
  const rlim_t limit = dataInUse() + (rlim_t{256} << 20);
  ASSERT_GT(limit, rlim_t{256} << 20);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit data{limit, limit};
    if (::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(2);
    try {
      const JsonFrame::Read frame = MountChannel::kFrame.read(pipe.reader.get());
      ::_exit(frame.outcome == Outcome::kBadLength ? 0 : 3);
    } catch (...) {
      ::_exit(4);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(JsonFrameTest, InputEndingAtEachByteOfAFrameIsCutShort) {
  const Bytes whole = testing::rawFrame(R"({"a":1})");
  for (std::size_t kept = 0; kept < whole.size(); ++kept) {
    SCOPED_TRACE(kept);
    Pipe pipe;
    writeAll(pipe.writer.get(), ByteView(whole).first(kept), "raw");
    pipe.writer.reset();
    const JsonFrame::Read frame = JsonFrame(64).read(pipe.reader.get());
    EXPECT_EQ(frame.outcome, kept == 0 ? Outcome::kEnded : Outcome::kCutShort);
    EXPECT_TRUE(frame.body.empty());
  }
}

TEST(JsonFrameTest, FramesFollowOneAnotherWithNothingBetween) {
  Pipe pipe;
  Bytes raw = testing::rawFrame("{}");
  const Bytes second = testing::rawFrame(R"({"b":[1,2]})");
  raw.insert(raw.end(), second.begin(), second.end());
  auto sender = sendRaw(pipe, raw);
  const JsonFrame frames(64);
  EXPECT_EQ(frames.read(pipe.reader.get()).body, bytesOf("{}"));
  EXPECT_EQ(frames.read(pipe.reader.get()).body, bytesOf(R"({"b":[1,2]})"));
  EXPECT_EQ(frames.read(pipe.reader.get()).outcome, Outcome::kEnded);
}

// Signals interrupt the codec's blocking calls: a handler installed without SA_RESTART makes a
// read or write that waits fail with EINTR (or return short), which the codec must go on from.
class Interruptions : public ::testing::Test {
 protected:
  static void count(int) { ++caught_; }

  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = &Interruptions::count;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
    caught_ = 0;
  }
  void TearDown() override { ::sigaction(SIGUSR1, &previous_, nullptr); }

  // True once thread `tid` waits in system call `number`.
  static bool waitsIn(pid_t tid, long number) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long current = -1;
    return static_cast<bool>(file >> current) && current == number;
  }

  // Interrupts `thread` (thread id `tid`) once it waits in `number`, and waits for the handler.
  static void interrupt(std::thread& thread, pid_t tid, long number) {
    const int before = caught_;
    ASSERT_TRUE(testing::eventually([&] { return waitsIn(tid, number); }));
    ASSERT_EQ(::pthread_kill(thread.native_handle(), SIGUSR1), 0);
    ASSERT_TRUE(testing::eventually([&] { return caught_ > before; }));
  }

  static inline std::atomic<int> caught_{0};
  struct sigaction previous_ {};
};

TEST_F(Interruptions, AReadInterruptedInTheHeaderAndInTheBodyGoesOn) {
  Pipe pipe;
  const Bytes raw = testing::rawFrame(R"({"a":1})");
  std::atomic<pid_t> tid{0};
  JsonFrame::Read frame;
  std::thread reader([&] {
    tid = ::gettid();
    frame = JsonFrame(64).read(pipe.reader.get());
  });
  ASSERT_TRUE(testing::eventually([&] { return tid != 0; }));
  interrupt(reader, tid, SYS_read);
  writeAll(pipe.writer.get(), ByteView(raw).first(2), "raw");
  interrupt(reader, tid, SYS_read);
  writeAll(pipe.writer.get(), ByteView(raw).subspan(2, 5), "raw");
  interrupt(reader, tid, SYS_read);
  writeAll(pipe.writer.get(), ByteView(raw).subspan(7), "raw");
  reader.join();
  EXPECT_EQ(frame.outcome, Outcome::kBody);
  EXPECT_EQ(frame.body, bytesOf(R"({"a":1})"));
}

TEST_F(Interruptions, AWriteInterruptedOnAFullPipeGoesOn) {
  Pipe pipe;
  const Bytes body = jsonOfLength(1 << 20);  // many times a pipe's buffer
  std::atomic<pid_t> tid{0};
  std::thread writer([&] {
    tid = ::gettid();
    MountChannel::kFrame.write(pipe.writer.get(), body);
  });
  ASSERT_TRUE(testing::eventually([&] { return tid != 0; }));
  interrupt(writer, tid, SYS_writev);
  interrupt(writer, tid, SYS_writev);
  const JsonFrame::Read frame = MountChannel::kFrame.read(pipe.reader.get());
  writer.join();
  EXPECT_EQ(frame.outcome, Outcome::kBody);
  EXPECT_TRUE(frame.body == body);
}

}  // namespace
}  // namespace kessa
