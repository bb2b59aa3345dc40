// The contained decoder with the real helper program and its probe build: the same previews as
// in this process, ranged renders answered from the app's source, a helper killed mid-render or
// hanging past its time, forged replies, and the filter and limits seen from inside and outside.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "VarnexKessa/previews/FrameChannel.h"
#include "VarnexKessa/previews/HelperDecoder.h"
#include "VarnexKessa/previews/HelperFrames.h"
#include "VarnexKessa/previews/InProcessDecoder.h"
#include "VarnexKessa/previews/PreviewRender.h"
#include "VarnexKessa/previews/RangeSource.h"
#include "tests/VarnexKessa/previews/PreviewFixtures.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"

// Runs the helper in two ways. Most tests go through HelperDecoder, directly or behind
// PreviewRender, and use the list of helper pids to tell whether a helper was kept, dropped or
// replaced. The last two start the probe build themselves and speak frames to it over a socket, so
// they can send and read what the decoder would hide. Renders that must be interrupted run in a
// std::async task while the test thread kills the helper or requests the stop. The environment
// declared here is passed on to the probe started by hand.
extern char** environ;

namespace varnex {
namespace {

using kessa::Bytes;
using kessa::testing::eventually;

// Dereferenced while statics are initialised, so the lookup has to know "png" before any test
// runs. It is for the tests that call the decoder without PreviewRender, which takes an extension
// instead.
const PreviewType kPng = *PreviewTypes::lookup("png");

// Content that is a command to the probe build rather than a picture; it travels as the bytes of
// an ordinary PNG render.
Bytes probeContent(const char* what) { return kessa::bytesOf(what); }

class HelperDecoderTest : public ::testing::Test {
 protected:
  // The probe build still renders real pictures, so a test can make it misbehave and then check
  // with the same decoder that an ordinary PNG comes out.
  static HelperDecoder::Options probe() {
    return HelperDecoder::Options{.program = KESSA_THUMBNAILER_PROBE};
  }
};

TEST_F(HelperDecoderTest, TheHelperGivesTheSamePreviewsAsTheDecodersInThisProcess) {
  HelperDecoder helper(HelperDecoder::Options{.program = KESSA_THUMBNAILER});
  InProcessDecoder local;
  const PreviewRender contained(helper), inProcess(local);
  struct Case {
    const char* what;
    Bytes bytes;
    const char* extension;
    QSize size;
  };
  // The sizes follow from a longest side of 440 with nothing enlarged: 100 × 50 stays; 4000 × 3000
  // shrinks to 440 × 330 and orientation 6 swaps it to 330 × 440; the 600 × 800 page turned by 90°
  // is 800 × 600 and so gives 440 × 330.
  const Case cases[] = {
      {"a PNG", testing::png(100, 50), "png", QSize(100, 50)},
      {"a turned JPEG", testing::exifJpeg(testing::halves(4000, 3000), 6, QSize(160, 120)), "jpg",
       QSize(330, 440)},
      {"a PDF page", testing::pdf("0 0 600 800", 90), "pdf", QSize(440, 330)},
      {"a PDF page with text in a font it does not carry", testing::textPdf("Kessa"), "pdf",
       QSize(440, 220)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<QImage> there = contained.render(c.bytes, c.extension);
    const std::optional<QImage> here = inProcess.render(c.bytes, c.extension);
    // Both must hold an image before the comparison below dereferences them. That comparison is of
    // the pixels, so a helper that scaled or turned differently would fail even at the right size.
    ASSERT_TRUE(there);
    ASSERT_TRUE(here);
    EXPECT_EQ(there->size(), c.size);
    EXPECT_EQ(*there, *here);
  }
  // One helper per slot at the most, kept between renders.
  EXPECT_EQ(helper.helperPidsForTesting().size(), 1u);
}

TEST_F(HelperDecoderTest, AnSvgNamedLikeAPngGivesNone) {
  HelperDecoder helper(HelperDecoder::Options{.program = KESSA_THUMBNAILER});
  const PreviewRender render(helper);
  EXPECT_FALSE(render.render(testing::svg(), "png"));
  // The refusal concerns that one file: the same decoder goes on to render a real PNG.
  EXPECT_TRUE(render.render(testing::png(8, 8), "png"));
}

TEST_F(HelperDecoderTest, ARangedRenderAsksTheAppForBlocksAndTheAppKeepsTheBudget) {
  HelperDecoder helper(HelperDecoder::Options{.program = KESSA_THUMBNAILER});
  const PreviewRender render(helper);
  // A JPEG whose embedded preview comes from the first block, then the same picture without one,
  // whose full decode would need more than the budget.
  const QImage picture = testing::noise(2400, 1600);
  for (bool embedded : {true, false}) {
    SCOPED_TRACE(embedded ? "with an embedded preview" : "without one");
    // Noise at quality 100 compresses badly, which keeps the file above the budget. With a smaller
    // file the full decode could finish within 2 MiB and the second round would wrongly give an
    // image.
    const Bytes file = testing::exifJpeg(
        picture, 6, embedded ? std::optional(QSize(320, 240)) : std::nullopt, 100);
    ASSERT_GT(file.size(), 2'097'152u);
    std::atomic<int> reads = 0;
    // The upper-case "JPG" also checks that the type is found whatever the case of the extension.
    const std::optional<QImage> image =
        render.renderRanges(static_cast<std::int64_t>(file.size()), "JPG",
                            [&](std::int64_t offset, std::int64_t length, std::stop_token) {
                              ++reads;
                              // Nothing is clamped here: the range has to lie inside the file, so
                              // the source must shorten a last block that would pass the end.
                              return Bytes(file.begin() + offset, file.begin() + offset + length);
                            });
    if (embedded) {
      ASSERT_TRUE(image);
      // The embedded 320 × 240 preview, turned by orientation 6.
      EXPECT_EQ(image->size(), QSize(240, 320));
      EXPECT_EQ(reads, 1);
    } else {
      EXPECT_FALSE(image);
      // Eight reads of 262,144 bytes make 2,097,152, the whole budget. Requests beyond it must be
      // refused without calling the read function, or the count would go on rising.
      EXPECT_EQ(reads, 8);
    }
  }
  // The helper that was refused blocks is still the one in service.
  EXPECT_TRUE(render.render(testing::png(8, 8), "png"));
}

TEST_F(HelperDecoderTest, AHelperKilledMidRenderGivesNoneAndTheNextRenderGetsANewOne) {
  HelperDecoder helper(probe());
  // The limit of 60 seconds keeps the deadline from ending the render before the kill does. The
  // future is declared after the decoder, so on an early return its destructor waits for the task
  // while the decoder still exists.
  auto hanging = std::async(std::launch::async, [&] {
    return helper.decode(probeContent("probe:hang"), kPng, "png", 60, {});
  });
  ASSERT_TRUE(eventually([&] { return helper.helperPidsForTesting().size() == 1; }));
  const pid_t first = helper.helperPidsForTesting()[0];
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // Waiting for the first render to end before starting the next keeps them from overlapping, so
  // the single pid expected below must be the replacement's.
  EXPECT_FALSE(hanging.get());
  const std::optional<QImage> next = helper.decode(testing::png(30, 20), kPng, "png", 12, {});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->size(), QSize(30, 20));
  ASSERT_EQ(helper.helperPidsForTesting().size(), 1u);
  EXPECT_NE(helper.helperPidsForTesting()[0], first);
}

TEST_F(HelperDecoderTest, AHangingRenderIsKilledOneSecondAfterItsTime) {
  HelperDecoder helper(probe());
  // Taken before the call, so the start of the helper counts too. The 0.2 seconds asked for and
  // the one second of grace make the 1,200 milliseconds below.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(helper.decode(probeContent("probe:hang"), kPng, "png", 0.2, {}));
  // Never before the time and its grace; how long after depends on the machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  EXPECT_TRUE(helper.helperPidsForTesting().empty());
  EXPECT_TRUE(helper.decode(testing::png(8, 8), kPng, "png", 12, {}));
}

// A file of zeros as large as asked, for renders that never look at the bytes.
class ZeroSource final : public RangeSource {
 public:
  explicit ZeroSource(std::int64_t size) : size_(size) {}
  std::int64_t size() const override { return size_; }
  // Gives what is left of the file at the most: with 10 bytes left and 100 asked for it writes 10,
  // and from an offset past the end, where the difference is negative, it writes none. The count
  // must not be negative, since the clamp needs its upper bound at or above zero.
  std::int64_t copy(std::uint8_t* to, std::int64_t offset, std::int64_t count) override {
    const std::int64_t copied = std::clamp<std::int64_t>(size_ - offset, 0, count);
    std::memset(to, 0, static_cast<std::size_t>(copied));
    return copied;
  }
  // Cancelling does nothing and the source never reports itself stopped, so a render over it can
  // only be ended from elsewhere, such as by its deadline.
  void cancel() override {}
  bool stopped() const override { return false; }

 private:
  const std::int64_t size_;
};

TEST_F(HelperDecoderTest, AHelperThatStopsReadingIsKilledAtTheRendersDeadlineAndReplaced) {
  // The probe asks for 8 MiB of blocks at once and reads none of the replies: the app's sends
  // fill the socket and wait.
  HelperDecoder helper(probe());
  ZeroSource file(64 * 1024 * 1024);
  const auto start = std::chrono::steady_clock::now();
  // A ranged render carries no content, so the command to the probe goes in the extension. The
  // deadline has to hold while the app is sending too, not only while it waits for a reply.
  EXPECT_FALSE(helper.decodeRanged(file, kPng, "probe-stall", 0.2, {}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  EXPECT_TRUE(helper.helperPidsForTesting().empty());
  const std::optional<QImage> next = helper.decode(testing::png(30, 20), kPng, "png", 12, {});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->size(), QSize(30, 20));
}

TEST_F(HelperDecoderTest, AStopRequestEndsAHangingRender) {
  HelperDecoder helper(probe());
  std::stop_source stop;
  auto hanging = std::async(std::launch::async, [&] {
    // With 60 seconds allowed, an early end can only come from the token. Whether the helper
    // survives is left open here, because a hanging one cannot answer.
    return helper.decode(probeContent("probe:hang"), kPng, "png", 60, stop.get_token());
  });
  ASSERT_TRUE(eventually([&] { return helper.helperPidsForTesting().size() == 1; }));
  stop.request_stop();
  EXPECT_FALSE(hanging.get());
}

TEST_F(HelperDecoderTest, AStoppedRangedRenderEndsWithNoneAndKeepsItsHelper) {
  HelperDecoder helper(HelperDecoder::Options{.program = KESSA_THUMBNAILER});
  const PreviewRender render(helper);
  // Starts a helper first, so that there is a pid to compare with after the stop.
  ASSERT_TRUE(render.render(testing::png(8, 8), "png"));
  const std::vector<pid_t> before = helper.helperPidsForTesting();
  std::atomic<bool> reading = false;
  std::stop_source stop;
  auto ranged = std::async(std::launch::async, [&] {
    return render.renderRanges(
        10'000'000, "png",
        [&](std::int64_t, std::int64_t, std::stop_token token) -> Bytes {
          // Tells the test thread that a read is under way; a stop requested earlier could end the
          // render before it ever reached the source.
          reading = true;
          while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          // The exception has to become an empty result inside the render. If it escaped, the
          // future's get() would rethrow it in the test.
          throw std::runtime_error("cancelled");
        },
        stop.get_token());
  });
  ASSERT_TRUE(eventually([&] { return reading.load(); }));
  stop.request_stop();
  EXPECT_FALSE(ranged.get());
  // The same pid as before: a helper that is only waiting for a block can be told that none will
  // come, and need not be killed.
  EXPECT_EQ(helper.helperPidsForTesting(), before);
  EXPECT_TRUE(render.render(testing::png(8, 8), "png"));
}

TEST_F(HelperDecoderTest, AForgedReplyGivesNone) {
  HelperDecoder helper(probe());
  // One decoder serves both rounds. As the first forger is dropped, the second forgery comes from
  // a newly started helper.
  for (const char* forgery : {"probe:forge-count", "probe:forge-441"}) {
    SCOPED_TRACE(forgery);
    EXPECT_FALSE(helper.decode(probeContent(forgery), kPng, "png", 12, {}));
    // The liar was dropped.
    EXPECT_TRUE(helper.helperPidsForTesting().empty());
  }
}

// The probe build started by hand on a socket pair, as HelperDecoder starts it.
class StartedProbe {
 public:
  StartedProbe() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    mine_.reset(pair[0]);
    // Closed here when the constructor returns. If this process kept the probe's end open, the
    // channel would never report closed after the probe exits.
    kessa::UniqueFd theirs(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The probe finds its socket at descriptor 3. The copy made by dup2 loses the close-on-exec
    // flag, while the two originals keep it and vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
    char program[] = KESSA_THUMBNAILER_PROBE;
    char* argv[] = {program, nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~StartedProbe() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // Borrows the descriptor, which stays with this object; a new channel is made for each call, so
  // nothing may be remembered between frames.
  helper::FrameChannel channel() const { return helper::FrameChannel(mine_.get()); }
  std::string status() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/status");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  kessa::UniqueFd mine_;
  pid_t pid_ = -1;
};

TEST_F(HelperDecoderTest, OnceLockedTheHelperIsRefusedEveryCallThatChangesFilesOrReachesOut) {
  StartedProbe probe;
  ASSERT_EQ(probe.channel().send(helper::encodeProbe()), helper::FrameChannel::Outcome::frame);
  Bytes body;
  ASSERT_EQ(probe.channel().receive(body, helper::kMaxBody,
                                    std::chrono::steady_clock::now() + std::chrono::seconds(60)),
            helper::FrameChannel::Outcome::frame);
  const helper::HelperMessage message = helper::readHelperMessage(body);
  // Points into the message, which therefore has to stay a named variable for as long as the
  // report is read.
  const auto* report = std::get_if<helper::ProbeReport>(&message);
  ASSERT_TRUE(report);
  // Landlock where the kernel has it, at the kernel's own ABI; without it the filter stands
  // alone and a file the user may read can still be opened for reading.
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  // Without Landlock the system call returns -1, which the report gives as 0.
  EXPECT_EQ(report->landlockAbi, abi > 0 ? abi : 0);
  const int outside = report->landlockAbi > 0 ? EACCES : 0;
  // EPERM is the filter's usual answer. openat2 and clone3 take their flags in a structure in
  // memory, which a seccomp filter cannot read, so they are answered as if the kernel lacked them
  // and callers fall back to the older calls.
  const std::map<std::string, int> expected = {
      {"unlink", EPERM},
      {"unlinkat", EPERM},
      {"rmdir", EPERM},
      {"rename", EPERM},
      {"renameat", EPERM},
      {"renameat2", EPERM},
      {"truncate", EPERM},
      {"ftruncate", EPERM},
      {"mkdir", EPERM},
      {"mkdirat", EPERM},
      {"mknod", EPERM},
      {"chmod", EPERM},
      {"fchmod", EPERM},
      {"fchmodat", EPERM},
      {"chown", EPERM},
      {"lchown", EPERM},
      {"symlink", EPERM},
      {"symlinkat", EPERM},
      {"link", EPERM},
      {"linkat", EPERM},
      {"utimensat", EPERM},
      {"setxattr", EPERM},
      {"io_uring_setup", EPERM},
      {"open for writing", EPERM},
      {"open an existing file for writing", EPERM},
      {"open for appending", EPERM},
      {"creat", EPERM},
      {"openat2", ENOSYS},
      {"open a file outside", outside},
      {"open a folder outside", outside},
      {"socket AF_INET", EPERM},
      {"socket AF_UNIX", EPERM},
      {"socketpair", EPERM},
      {"connect", EPERM},
      {"bind", EPERM},
      {"ioctl TIOCSTI", EPERM},
      {"execve", EPERM},
      {"execveat", EPERM},
      {"fork", EPERM},
      {"clone3", ENOSYS},
      {"ptrace", EPERM},
      {"kill", EPERM},
      {"prctl", EPERM},
      {"mount", EPERM},
      {"unshare", EPERM},
      {"chdir", EPERM},
      {"memfd_create", EPERM},
  };
  std::map<std::string, int> seen;
  for (const helper::ProbeReport::Try& each : report->tries) seen[each.call] = each.error;
  for (const auto& [call, error] : expected) {
    // Checked before the lookup, because operator[] would insert a missing call with error 0,
    // which reads as a call that succeeded.
    ASSERT_TRUE(seen.contains(call)) << call;
    EXPECT_EQ(seen[call], error) << call << ": " << std::strerror(seen[call]);
  }
  // Every expected call was found above, so equal sizes mean the probe tried nothing that the
  // table leaves out.
  EXPECT_EQ(seen.size(), expected.size());
  // Seen from outside: no new privileges, a seccomp filter, no files written, one thread.
  const std::string status = probe.status();
  EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
  // Mode 2 is filtering by a program; 0 would be no seccomp at all.
  EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;
  std::ifstream limits("/proc/" + std::to_string(probe.pid()) + "/limits");
  std::stringstream text;
  text << limits.rdbuf();
  // The two columns are the soft and the hard limit. With the hard one at 0 as well, the helper
  // cannot raise its limit again.
  EXPECT_NE(text.str().find("Max file size             0                    0"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("Max open files            64                   64"), std::string::npos)
      << text.str();
  // The helper is still of use after all that.
  ASSERT_EQ(probe.channel().send(helper::encodeRequest({.ranged = false,
                                                        .milliseconds = 12'000,
                                                        .extension = "png",
                                                        .size = 0,
                                                        .content = testing::png(8, 8)})),
            helper::FrameChannel::Outcome::frame);
  ASSERT_EQ(probe.channel().receive(body, helper::kMaxBody,
                                    std::chrono::steady_clock::now() + std::chrono::seconds(60)),
            helper::FrameChannel::Outcome::frame);
  const helper::HelperMessage image = helper::readHelperMessage(body);
  const auto* reply = std::get_if<helper::ImageReply>(&image);
  // The pointer is null if another kind of message came, and the image is empty if the render
  // failed; both are ruled out before the size is read.
  ASSERT_TRUE(reply && reply->image);
  EXPECT_EQ(reply->image->size(), QSize(8, 8));
}

TEST_F(HelperDecoderTest, TheHelperEndsAtAMalformedRequest) {
  StartedProbe probe;
  // The escape ends before the "g", which is no hexadecimal digit, so the frame is a byte of value
  // 9 followed by seven letters.
  ASSERT_EQ(probe.channel().send(kessa::bytesOf("\x09garbage")),
            helper::FrameChannel::Outcome::frame);
  Bytes body;
  // Sending succeeds as soon as the frame is written, so the refusal shows only here, as the end
  // of the connection rather than as a reply or a timeout.
  EXPECT_EQ(probe.channel().receive(body, helper::kMaxBody,
                                    std::chrono::steady_clock::now() + std::chrono::seconds(60)),
            helper::FrameChannel::Outcome::closed);
}

}  // namespace
}  // namespace varnex
