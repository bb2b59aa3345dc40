// Ranged previews of uploaded files through the real client's range reads over the service
// double and the real decoding helper, with cold caches: which GET v1/content requests a preview
// costs, a large PDF whose first page is small, a large JPEG with and without an embedded
// preview, a 50 MiB movie with its index at the end, and the back-off that keeps a failed file from
// costing requests again.
#include <gtest/gtest.h>

#include <memory>

#include "KessaCore/client/KessaClient.h"
#include "VarnexKessa/previews/HelperDecoder.h"
#include "VarnexKessa/previews/ThumbnailPipeline.h"
#include "VarnexKessa/previews/VideoThumbnailSource.h"
#include "tests/VarnexKessa/previews/ContentReads.h"
#include "tests/VarnexKessa/previews/MovieFixtures.h"
#include "tests/VarnexKessa/previews/PreviewFixtures.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ServiceHarness.h"

namespace varnex {
namespace {

using kessa::Bytes;
using kessa::FileEntry;

constexpr std::int64_t kMiB = 1024 * 1024;

class RangeReadThroughServiceTest : public ::testing::Test {
 protected:
  RangeReadThroughServiceTest() : drive_(harness_.service().model().addDrive("Photos")) {}

  FileEntry upload(const std::string& path, const Bytes& content) {
    return FileEntry::fromJson(harness_.service().model().addFile(drive_, path, content));
  }

  // The request a model would make for `entry`: no local bytes, and the uploaded file's ranges
  // when its head and size still match the entry's.
  ThumbnailRequest requestFor(const FileEntry& entry) {
    ThumbnailRequest request;
    request.key = entry.inode + ":" + entry.head.value_or("") + ":" + std::to_string(entry.size);
    request.fileExtension = PreviewTypes::extensionOf(entry.path);
    request.load = [](std::stop_token) { return std::optional<Bytes>(); };
    request.range = [this, entry](std::stop_token) -> std::optional<RangedContent> {
      const FileEntry uploaded =
          FileEntry::fromJson(harness_.service().model().entry(drive_, entry.path));
      if (uploaded.head != entry.head || uploaded.size != entry.size) return std::nullopt;
      return RangedContent{uploaded.size, [this, uploaded](std::int64_t offset, std::int64_t length,
                                                           std::stop_token stop) {
                             return client_->read(uploaded, offset, length, stop);
                           }};
    };
    return request;
  }

  std::vector<testing::ContentRead> contentReads() {
    return testing::contentReads(harness_.service().log());
  }
  std::int64_t expectWithinBudget(std::int64_t block = RangeThumbnailSource::kBlockSize) {
    return testing::expectWithinBudget(harness_.service().log(), block);
  }

  kessa::testing::ServiceHarness harness_;
  const std::string drive_;
  std::unique_ptr<kessa::KessaClient> client_ = harness_.client();
  kessa::testing::ManualClock clock_;
  HelperDecoder decoder_{HelperDecoder::Options{.program = KESSA_THUMBNAILER}};
  PreviewRender render_{decoder_};
  ThumbnailPipeline pipeline_{render_, clock_};
};

// A noise JPEG padded after its end to 20 MiB, as a camera's large photo.
Bytes largeJpeg(bool embeddedPreview) {
  Bytes jpeg =
      testing::exifJpeg(testing::noise(3000, 2000), 6,
                        embeddedPreview ? std::optional(QSize(320, 240)) : std::nullopt, 100);
  EXPECT_GT(jpeg.size(), 2'097'152u);
  jpeg.resize(20 * kMiB, 0);
  return jpeg;
}

TEST_F(RangeReadThroughServiceTest, ALargePdfPreviewsItsFirstPageWithinTheBudget) {
  const Bytes document = testing::pdf("0 0 600 800", 0, 1, 12 * kMiB);
  ASSERT_GT(document.size(), static_cast<std::size_t>(12 * kMiB));
  const std::optional<QImage> image = pipeline_.image(requestFor(upload("/Report.PDF", document)));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(330, 440));
  ASSERT_FALSE(contentReads().empty());
  expectWithinBudget();
}

TEST_F(RangeReadThroughServiceTest, ALargeJpegGivesItsEmbeddedPreviewFromTheFirstBlock) {
  const std::optional<QImage> image =
      pipeline_.image(requestFor(upload("/IMG_0001.JPG", largeJpeg(true))));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(240, 320));
  const std::vector<testing::ContentRead> reads = contentReads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].offset, 0);
  expectWithinBudget();
}

TEST_F(RangeReadThroughServiceTest, ALargeJpegWithoutOneGivesNoneAndIsNotAskedForAgainSoon) {
  const FileEntry entry = upload("/IMG_0002.JPG", largeJpeg(false));
  EXPECT_FALSE(pipeline_.image(requestFor(entry)));
  expectWithinBudget();
  const std::size_t sent = harness_.service().log().all().size();
  clock_.advance(29);
  EXPECT_FALSE(pipeline_.image(requestFor(entry)));
  EXPECT_EQ(harness_.service().log().all().size(), sent);
}

TEST_F(RangeReadThroughServiceTest, ALargeMovieWithItsIndexAtTheEndPreviewsFrom64KiBBlocks) {
  const Bytes clip = testing::movie({.width = 1280,
                                     .height = 720,
                                     .seconds = 6.2,
                                     .indexAtFront = false,
                                     .quality = 1,
                                     .noise = true});
  ASSERT_GE(clip.size(), static_cast<std::size_t>(50 * kMiB));
  const std::optional<QImage> image = pipeline_.image(requestFor(upload("/Clip.MP4", clip)));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(440, 248));
  const std::int64_t total = expectWithinBudget(VideoThumbnailSource::kBlockSize);
  std::printf("%zu-byte movie: %zu content reads, %lld bytes fetched\n", clip.size(),
              contentReads().size(), static_cast<long long>(total));
}

TEST_F(RangeReadThroughServiceTest, AnUploadThatNoLongerMatchesTheEntryIsNotRead) {
  FileEntry entry = upload("/Old.png", testing::png(50, 50));
  entry.head = "an older version";
  EXPECT_FALSE(pipeline_.image(requestFor(entry)));
  EXPECT_TRUE(contentReads().empty());
}

}  // namespace
}  // namespace varnex
