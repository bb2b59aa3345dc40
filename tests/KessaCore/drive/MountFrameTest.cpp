// The mount channel's frames over a real pipe: what arrives, how a broken frame ends the
// channel, and the exact reply bytes the helper relies on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "KessaCore/drive/MountFrame.h"
#include "KessaCore/drive/MountRequest.h"
#include "KessaCore/drive/MountResponse.h"
#include "platform/FullTransfer.h"
#include "platform/MountChannel.h"
#include "platform/UniqueFd.h"
#include "tests/support/Failures.h"
#include "tests/support/RawFrame.h"

namespace kessa {
namespace {

// Gives each test a fresh pipe, with the test reading one end while a second thread writes the
// other. Closing writer_ is what lets a reader see the end of input, so each sender closes it
// after its last byte. The senders are joined when they go out of scope, before the fixture's
// descriptors go away. The later tests leave the pipe alone and check only how a request body is
// decoded and how a reply body is encoded.
class MountFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    reader_.reset(ends[0]);
    writer_.reset(ends[1]);
  }

  // Writes `raw` from another thread (a large frame exceeds the pipe's buffer), then closes the
  // writing end so the reader sees the end of input.
  std::jthread sendRaw(Bytes raw) {
    // The caller must keep the returned thread: a discarded std::jthread joins at once, and a
    // frame larger than the pipe's buffer would then wait for a reader that has not started.
    return std::jthread([this, raw = std::move(raw)] {
      try {
        writeAll(writer_.get(), raw, "raw frame");
      } catch (const std::system_error&) {
        // The reader stopped early: what it read is what the test checks.
      }
      // Runs after a failed write too, so the reader never waits for input that will not come.
      writer_.reset();
    });
  }

  // Only the 4 length bytes: header(10) announces a body of 10 bytes and supplies none.
  static Bytes header(std::uint32_t length) { return testing::rawFrame(length, ""); }

  // A frame whose body is `{"operation":"stat"}` padded with blanks to `length` bytes.
  static Bytes paddedFrame(std::uint32_t length) {
    // These are 20 bytes, so `length` must be at least 20 or the resize below would cut the JSON.
    // Blanks after the value keep it valid JSON.
    const std::string json = R"({"operation":"stat"})";
    Bytes frame = header(length);
    frame.insert(frame.end(), json.begin(), json.end());
    frame.resize(4 + length, ' ');
    return frame;
  }

  UniqueFd reader_;
  UniqueFd writer_;
};

TEST_F(MountFrameTest, FramesRoundTripInOrderAndEndCleanly) {
  std::jthread sender([this] {
    writeMountFrame(writer_.get(), bytesOf(R"({"operation":"stat","path":"/a"})"));
    writeMountFrame(writer_.get(), bytesOf("{}"));
    writer_.reset();
  });
  // One buffer serves all the reads, so next() copies each body into a string before the following
  // read can reuse it.
  Bytes buffer;
  const auto next = [&]() -> std::optional<std::string> {
    const auto body = readMountFrame(reader_.get(), buffer);
    if (!body) return std::nullopt;
    return textOf(*body);
  };
  EXPECT_EQ(next(), R"({"operation":"stat","path":"/a"})");
  EXPECT_EQ(next(), "{}");
  // The end of input between two frames is an ordinary end, not a failure. Without the sender's
  // reset this read would wait forever.
  EXPECT_EQ(next(), std::nullopt);
}

TEST_F(MountFrameTest, LargestFrameIsAcceptedInFull) {
  auto sender = sendRaw(paddedFrame(MountChannel::kMaximumFrame));
  Bytes buffer;
  const auto body = readMountFrame(reader_.get(), buffer);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), MountChannel::kMaximumFrame);
  // Decoding the padded body shows that the blanks reached the end of the frame without harming
  // the request.
  EXPECT_EQ(MountRequest::decode(*body).operation(), "stat");
}

TEST_F(MountFrameTest, BrokenFramesEndTheChannelWithTheirStatus) {
  struct Case {
    const char* name;
    Bytes raw;
    KessaFailure::Status status;
    const char* message;
  };
  // Announces 10 bytes and carries 1, so the input ends inside the body.
  Bytes cutBody = header(10);
  cutBody.push_back('{');
  const Case cases[] = {
      {"length 0", header(0), KessaFailure::kInvalidInput, "Invalid frame."},
      {"one over the largest", header(MountChannel::kMaximumFrame + 1), KessaFailure::kInvalidInput,
       "Invalid frame."},
      {"largest 32-bit length", header(0xFFFFFFFF), KessaFailure::kInvalidInput, "Invalid frame."},
      {"two header bytes", Bytes{0, 0}, KessaFailure::kInternal, "Truncated mount frame."},
      {"body cut short", cutBody, KessaFailure::kInternal, "Truncated mount frame."},
  };
  // The bad lengths come without a body, so their "Invalid frame." shows that the length is
  // refused before any body is read; otherwise the reader would meet the end of input and report a
  // truncated frame.
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // Each case needs a new pipe, since the sender of the case before closed the writing end. That
    // sender was joined at the end of its iteration, so it no longer uses writer_ here.
    SetUp();
    auto sender = sendRaw(each.raw);
    Bytes buffer;
    const auto failure = testing::failureOf([&] { readMountFrame(reader_.get(), buffer); });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->is(each.status));
    EXPECT_EQ(failure->message(), each.message);
  }
}

TEST_F(MountFrameTest, KeptBufferGivesEachFrameExactlyItsOwnBytes) {
  const Bytes large(1 << 20, 'x');
  // Captures `large` by reference, which holds because the thread is declared after it and so is
  // joined before it is destroyed.
  std::jthread sender([&] {
    writeMountFrame(writer_.get(), large);
    writeMountFrame(writer_.get(), bytesOf("{}"));
    writer_.reset();
  });
  Bytes buffer;
  const auto first = readMountFrame(reader_.get(), buffer);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::ranges::equal(*first, large));
  // The smaller frame after it carries nothing of the larger one left in the buffer.
  const auto second = readMountFrame(reader_.get(), buffer);
  ASSERT_TRUE(second);
  EXPECT_EQ(textOf(*second), "{}");
  EXPECT_FALSE(readMountFrame(reader_.get(), buffer));
}

TEST_F(MountFrameTest, WriterRefusesBodiesNoReaderWouldAccept) {
  // The sizes just outside the accepted range, 1 to kMaximumFrame. No second thread is needed, as
  // a refused body is not written.
  for (std::size_t size : {std::size_t{0}, MountChannel::kMaximumFrame + 1}) {
    const Bytes body(size, ' ');
    const auto failure = testing::failureOf([&] { writeMountFrame(writer_.get(), body); });
    ASSERT_TRUE(failure) << size;
    EXPECT_TRUE(failure->is(KessaFailure::kInvalidInput));
  }
  // Nothing reached the pipe.
  writer_.reset();
  // With the writer closed, an empty pipe reads as a plain end; even a stray header byte would
  // make this read fail as truncated.
  Bytes buffer;
  EXPECT_FALSE(readMountFrame(reader_.get(), buffer));
}

TEST_F(MountFrameTest, BodyThatIsNoRequestFailsWithInternalStatus) {
  // In turn: no JSON, no object, no operation, an operation that is not text, bytes that are not
  // base64, and an offset of 2^63, one more than a signed 64-bit number holds.
  for (const char* body : {"not json", "[1]", R"({"path":"/a"})", R"({"operation":7})",
                           R"({"operation":"write","bytes":"@@@@"})",
                           R"({"operation":"read","offset":9223372036854775808})"}) {
    SCOPED_TRACE(body);
    const auto failure = testing::failureOf([&] { MountRequest::decode(bytesOf(body)); });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->is(KessaFailure::kInternal));
  }
}

TEST_F(MountFrameTest, RequestDecodingToleratesNullsUnknownMembersAndEscapes) {
  const auto request = MountRequest::decode(
      bytesOf(R"({"extra":{"x":1},"modified":null,"path":"\/a\/b","operation":"write","offset":5,)"
              R"("length":0,"replace":false,"bytes":"aGk="})"));
  // The unknown "extra" is skipped, a null counts as absent, and "\/" decodes to a plain slash.
  // The length of 0 beside two bytes of data passes, so decoding does not compare the two.
  EXPECT_EQ(request.operation(), "write");
  EXPECT_EQ(request.path, "/a/b");
  EXPECT_EQ(request.modified, std::nullopt);
  EXPECT_EQ(request.offset, 5);
  EXPECT_EQ(request.bytes, bytesOf("hi"));
  EXPECT_EQ(request.inode, std::nullopt);
}

TEST_F(MountFrameTest, RepliesHaveTheirExactBytes) {
  // emplace() makes the member present but empty, which is written as []; a member left unset is
  // omitted from the body altogether.
  MountResponse emptyFolder;
  emptyFolder.entries.emplace();
  MountResponse noStreams;
  noStreams.streams.emplace();
  MountResponse data;
  data.bytes = bytesOf("hi");
  MountResponse dataAndStreams = data;
  dataAndStreams.streams.emplace();
  MountResponse streams;
  streams.streams = std::vector<MountStream>{{"com.example:x", 3}};
  // A KessaFailure keeps its own status while any other exception becomes 500, and the failure's
  // message does not appear in the body.
  const struct {
    const char* name;
    MountResponse response;
    const char* body;
  } cases[] = {
      {"success without data", MountResponse{}, "{}"},
      {"missing file",
       MountResponse::failed(
           std::make_exception_ptr(KessaFailure(KessaFailure::kNotFound, "No such file."))),
       R"({"status":404})"},
      {"other failure", MountResponse::failed(std::make_exception_ptr(std::bad_alloc())),
       R"({"status":500})"},
      {"empty folder", emptyFolder, R"({"entries":[]})"},
      {"no named streams", noStreams, R"({"streams":[]})"},
      {"data", data, R"({"bytes":"aGk="})"},
      {"data after other members", dataAndStreams, R"({"streams":[],"bytes":"aGk="})"},
      {"streams", streams, R"({"streams":[{"name":"com.example:x","size":3}]})"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(textOf(each.response.body()), each.body) << each.name;
  }
}

TEST_F(MountFrameTest, OversizedReplyBecomesTheFixedOutOfSpaceBody) {
  // {"bytes":"..."} is 12 bytes around the base64 text; 3 bytes give 4 characters.
  const auto replyOf = [](std::size_t base64Length) {
    MountResponse response;
    // Expects a multiple of 4, so that the base64 text needs no padding: 8 characters come from 6
    // bytes.
    response.bytes = Bytes(base64Length / 4 * 3, 'x');
    return response.body();
  };
  // Rounds down to whole groups of 4 characters. If the limit were 30, 18 characters would be left
  // and 16 used, for a reply of 28; one more group would make 32 and pass the limit.
  const std::size_t fits = (MountChannel::kMaximumFrame - 12) / 4 * 4;
  EXPECT_EQ(replyOf(fits).size(), fits + 12);
  EXPECT_EQ(textOf(replyOf(fits + 4)), R"({"status":507})");

  // A folder too large for one reply: about 1100 entries of 4 KB paths.
  MountResponse listing;
  FileEntry entry;
  // The paths alone come to 1100 * 4000 = 4,400,000 characters.
  entry.path = std::string(4000, 'p');
  listing.entries = std::vector<FileEntry>(1100, entry);
  EXPECT_EQ(textOf(listing.body()), R"({"status":507})");
}

}  // namespace
}  // namespace kessa
