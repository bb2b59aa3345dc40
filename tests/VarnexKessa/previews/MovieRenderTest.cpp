// Movie previews from clips muxed at run time: whole from memory and ranged through the movie
// source, in this process and through the real contained helper; the frame fits 440 × 440 with
// the right aspect, a turned clip comes out portrait, ranged reads are whole 64 KiB blocks within
// 2 MiB, and files that point elsewhere (a playlist, a concat script) open nothing and reach no
// one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "VarnexKessa/previews/HelperDecoder.h"
#include "VarnexKessa/previews/InProcessDecoder.h"
#include "VarnexKessa/previews/MovieFrameDecoder.h"
#include "VarnexKessa/previews/PreviewRender.h"
#include "VarnexKessa/previews/VideoThumbnailSource.h"
#include "platform/UniqueFd.h"
#include "tests/VarnexKessa/previews/MovieFixtures.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

using kessa::Bytes;

// A read function over `bytes` that logs every range.
struct LoggedFile {
  explicit LoggedFile(const Bytes& bytes) : bytes(bytes) {}
  // The function keeps a pointer to this object, which must stay in place until the render is
  // over. Ranges are not clamped, so one that passes the end of the file is the source's mistake.
  // The lock keeps the log whole if reads come from several threads.
  RangeThumbnailSource::Read read() {
    return [this](std::int64_t offset, std::int64_t length, std::stop_token) {
      std::lock_guard lock(mutex);
      log.push_back({offset, length});
      return Bytes(bytes.begin() + offset, bytes.begin() + offset + length);
    };
  }
  // Reads the log without the lock, so call it only once the render has returned. A block fetched
  // twice counts twice.
  std::int64_t fetched() const {
    std::int64_t total = 0;
    for (const auto& [offset, length] : log) total += length;
    return total;
  }
  // A reference: the caller's bytes must outlive this object.
  const Bytes& bytes;
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> log;
};

class MovieRenderTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE needs it. A missing image ends only this function, so the
  // calling test goes on with its other cases.
  static void expectFrame(const std::optional<QImage>& image, QSize size) {
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), size);
  }
  InProcessDecoder local_;
};

TEST_F(MovieRenderTest, WholeAndRangedRendersGiveTheFirstFrameWithItsAspect) {
  struct Case {
    const char* what;
    testing::MovieSpec spec;
    bool rotate;
    QSize size;
  };
  // 880 × 660 is halved to 440 × 330, and the display matrix swaps that to 330 × 440. Clips
  // already small enough keep their size, except that pixels twice as wide as high make 160 × 120
  // into 320 × 120.
  const Case cases[] = {
      {"MPEG-4 in MP4, index at the front", {.width = 880, .height = 660}, false, {440, 330}},
      {"MPEG-4 in MP4, index at the end", {.indexAtFront = false}, false, {160, 120}},
      {"MJPEG in MOV", {.extension = "mov", .codec = "mjpeg"}, false, {160, 120}},
      {"MJPEG 13 pixels wide",
       {.extension = "mov", .codec = "mjpeg", .width = 13, .height = 6},
       false,
       {13, 6}},
      {"a 90° display matrix", {.width = 880, .height = 660}, true, {330, 440}},
      {"a sample aspect ratio of 2:1", {.sampleAspect = "2/1"}, false, {320, 120}},
  };
  HelperDecoder helper(HelperDecoder::Options{.program = KESSA_THUMBNAILER});
  const PreviewRender inProcess(local_), contained(helper);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = testing::movie(c.spec);
    if (c.rotate) bytes = testing::rotated90(std::move(bytes));
    for (const PreviewRender* render : {&inProcess, &contained}) {
      expectFrame(render->render(bytes, c.spec.extension), c.size);
      LoggedFile file(bytes);
      expectFrame(render->renderRanges(static_cast<std::int64_t>(bytes.size()), c.spec.extension,
                                       file.read()),
                  c.size);
      // Also covers the contained render, since the helper's blocks are read by this process. Only
      // the offset is checked, as the last block of a file may be short.
      for (const auto& [offset, length] : file.log) {
        EXPECT_EQ(offset % VideoThumbnailSource::kBlockSize, 0);
      }
    }
  }
}

TEST_F(MovieRenderTest, TheScalerWritesNothingPastThePreviewWhereValgrindWatches) {
  // AddressSanitizer does not see the writes of FFmpeg's scaler, which it did not compile; the
  // decoder alone, built without it, runs under valgrind, which sees every write.
  kessa::testing::TemporaryDirectory folder;
  // Without the exit code, valgrind would pass on the program's own 0 even after reporting a bad
  // write. The quiet flag leaves its banner out of the output compared below.
  std::vector<std::string> command = {"valgrind", "-q", "--error-exitcode=99", "--leak-check=no",
                                      KESSA_MOVIE_FRAME_PROBE};
  std::string sizes;
  // Narrow odd widths leave rows that do not fill a vector register: at four bytes a pixel they
  // are 52, 4 and 12 bytes, none a multiple of 16, so a scaler writing in steps of 16 would pass
  // the end of the row.
  for (const int width : {13, 1, 3}) {
    const std::filesystem::path movie = folder / (std::to_string(width) + ".mov");
    const Bytes bytes =
        testing::movie({.extension = "mov", .codec = "mjpeg", .width = width, .height = 6});
    kessa::testing::writeFile(movie, std::string(bytes.begin(), bytes.end()));
    command.push_back(movie.string());
    // The probe prints one line for each movie in the order of its arguments, so the expected text
    // is built in the same loop.
    sizes += std::to_string(width) + "x6\n";
  }
  const kessa::testing::ProgramResult run = kessa::testing::runProgram(command, 600);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, sizes);
}

TEST_F(MovieRenderTest, ALargeClipIsRenderedFromAtMostTwoMebibytesOfAlignedBlocks) {
  for (bool front : {true, false}) {
    SCOPED_TRACE(front ? "index at the front" : "index at the end");
    // Ten frames a second for 0.4 seconds are four frames, at about 850 KB each some 3.4 MB. The
    // assertion below makes sure that the clip cannot fit in the budget whole.
    const Bytes bytes = testing::movie({.width = 1280,
                                        .height = 720,
                                        .seconds = 0.4,
                                        .indexAtFront = front,
                                        .quality = 1,
                                        .noise = true});
    ASSERT_GE(bytes.size(), 3U * 1024 * 1024);
    LoggedFile file(bytes);
    // 1280 × 720 scaled to a width of 440 is 247.5 high, rounded up to 248.
    expectFrame(PreviewRender(local_).renderRanges(static_cast<std::int64_t>(bytes.size()), "mp4",
                                                   file.read()),
                QSize(440, 248));
    EXPECT_LE(file.fetched(), 2 * 1024 * 1024);
    std::printf("%zu-byte clip: %zu reads, %lld bytes fetched\n", bytes.size(), file.log.size(),
                static_cast<long long>(file.fetched()));
  }
}

TEST_F(MovieRenderTest, FilesThatPointElsewhereOpenNothingAndReachNoOne) {
  // Non-blocking, so that the accept at the end returns at once when nobody has connected.
  kessa::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at 0, so the kernel picks a free one, and getsockname below reads it back for
  // the URL.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // From here on the kernel completes connections and queues them by itself, so even a brief one
  // during the renders would still be found at the end.
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.ts";
  const std::string local = "/etc/hostname";
  struct Case {
    const char* what;
    const char* extension;
    std::string content;
  };
  const Bytes plain = testing::movie({.indexAtFront = false});
  const Bytes external = testing::withExternalReference(plain, "/etc/hostname");
  // The extensions are those of real movies, so the files get as far as the movie decoder and have
  // to be refused for their content.
  const Case cases[] = {
      {"an MP4 whose track lies in another file", "mp4",
       std::string(external.begin(), external.end())},
      {"an HLS playlist named clip.mp4", "mp4",
       "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + local + "\n#EXTINF:1,\n" + url +
           "\n#EXT-X-ENDLIST\n"},
      {"a concat script named clip.mov", "mov",
       "ffconcat version 1.0\nfile '" + local + "'\nfile '" + url + "'\n"},
  };
  HelperDecoder helper(HelperDecoder::Options{.program = KESSA_THUMBNAILER});
  const PreviewRender inProcess(local_), contained(helper);
  // The counter belongs to this process and does not see what the helper opens; for the contained
  // renders the evidence is the empty result and the silent listener.
  MovieFrameDecoder::nestedOpensForTesting() = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = kessa::bytesOf(c.content);
    for (const PreviewRender* render : {&inProcess, &contained}) {
      EXPECT_FALSE(render->render(bytes, c.extension));
      LoggedFile file(bytes);
      EXPECT_FALSE(
          render->renderRanges(static_cast<std::int64_t>(bytes.size()), c.extension, file.read()));
    }
  }
  EXPECT_EQ(MovieFrameDecoder::nestedOpensForTesting(), 0);
  EXPECT_LT(::accept(listener.get(), nullptr, nullptr), 0);
  // EAGAIN means an empty queue; another error would mean that the listener itself had failed and
  // proved nothing.
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
}  // namespace varnex
