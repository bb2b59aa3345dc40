// Previews as the browser asks for them: the real model's thumbnail(for:) over the service double,
// answered by the real pipeline behind the model's adapter and rendered by the real decoding
// helper, for uploaded files with nothing of them on this computer. What GET v1/content requests
// a preview costs: a large PDF whose first page is small, a large JPEG with and without an
// embedded preview (and the back-off that keeps the failed one from costing requests again), a
// movie with its index at the end, and entries the upload no longer matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "KessaCore/caches/PreviewCache.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/network/SharedMemoryBudget.h"
#include "VarnexKessa/browser/ThumbnailPreviews.h"
#include "VarnexKessa/previews/HelperDecoder.h"
#include "VarnexKessa/previews/Preview.h"
#include "VarnexKessa/previews/RangeThumbnailSource.h"
#include "VarnexKessa/previews/ThumbnailPipeline.h"
#include "VarnexKessa/previews/VideoThumbnailSource.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/previews/ContentReads.h"
#include "tests/VarnexKessa/previews/MovieFixtures.h"
#include "tests/VarnexKessa/previews/PreviewFixtures.h"

namespace varnex {
namespace {

using kessa::Bytes;
using kessa::FileEntry;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kBudget = 2'097'152;

class ModelPreviewsTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    if (IsSkipped()) return;
    services_.previews = &previews_;
    // The memory budget hears only the test's pressure: the machine's own would purge the
    // pipeline in the middle of a render, which then keeps no back-off.
    services_.previewCache = [this](const std::filesystem::path& support) {
      return std::make_unique<kessa::PreviewCache>(
          support, kessa::SharedMemoryBudget::create(support, pressure_.source()));
    };
    model_ = makeModel();
    model_->catalog.mountAvailable.set(false);
    connect(*model_);
  }
  void TearDown() override { model_.reset(); }

  FileEntry upload(const std::string& path, const Bytes& content) {
    return FileEntry::fromJson(service_->model().addFile(driveIds_[1], path, content));
  }

  // Asks the model for `entry`'s preview with an empty request log and runs the loop until it is
  // answered; null when there is none.
  std::shared_ptr<const Preview> preview(const FileEntry& entry) {
    service_->clearLog();
    bool answered = false;
    std::shared_ptr<const Preview> answer;
    const std::optional<std::stop_source> asked =
        model_->thumbnail(entry, [&](std::shared_ptr<const Preview> preview) {
          answer = std::move(preview);
          answered = true;
        });
    EXPECT_TRUE(asked) << entry.path << " was not asked for";
    if (!asked) return nullptr;
    EXPECT_TRUE(runUntil([&] { return answered; }));
    return answer;
  }

  std::vector<testing::ContentRead> contentReads() const {
    return testing::contentReads(service_->log());
  }
  std::int64_t expectWithinBudget(std::int64_t block) const {
    return testing::expectWithinBudget(service_->log(), block);
  }

  // The back-off's clock, apart from the loop's, so moving it runs no polling.
  kessa::testing::ManualClock previewClock_;
  HelperDecoder decoder_{HelperDecoder::Options{.program = KESSA_THUMBNAILER}};
  PreviewRender render_{decoder_};
  ThumbnailPipeline pipeline_{render_, previewClock_};
  ThumbnailPreviews previews_{pipeline_, executor_};
  std::unique_ptr<KessaModel> model_;
};

// A noise JPEG padded after its end to 20 MiB, as a camera's large photo, with or without an
// embedded 320 × 240 preview; its orientation turns it portrait.
Bytes largeJpeg(bool embeddedPreview) {
  Bytes jpeg =
      testing::exifJpeg(testing::noise(3000, 2000), 6,
                        embeddedPreview ? std::optional(QSize(320, 240)) : std::nullopt, 100);
  EXPECT_GT(jpeg.size(), static_cast<std::size_t>(kBudget)) << "the full decode must not fit";
  jpeg.resize(20 * kMiB, 0);
  return jpeg;
}

TEST_F(ModelPreviewsTest, ATwelveMegabytePdfPreviewsItsFirstPageWithinTheBudget) {
  // Page 2 holds a 12 MiB image, which a preview of page 1 never reads.
  const Bytes document = testing::pdf("0 0 600 800", 0, 1, 12 * kMiB);
  ASSERT_GT(document.size(), static_cast<std::size_t>(12 * kMiB));
  const std::shared_ptr<const Preview> shown = preview(upload("/Report.PDF", document));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->image().size(), QSize(330, 440));
  EXPECT_FALSE(contentReads().empty());
  expectWithinBudget(RangeThumbnailSource::kBlockSize);
}

TEST_F(ModelPreviewsTest, ALargeJpegGivesItsEmbeddedPreviewFromTheFirstBlock) {
  const std::shared_ptr<const Preview> shown = preview(upload("/IMG_0001.JPG", largeJpeg(true)));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->image().size(), QSize(240, 320));
  const std::vector<testing::ContentRead> reads = contentReads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].offset, 0);
  EXPECT_EQ(reads[0].length, RangeThumbnailSource::kBlockSize);
}

TEST_F(ModelPreviewsTest, ALargeJpegWithoutOneGivesNoneAndCostsNothingForThirtySeconds) {
  const FileEntry photo = upload("/IMG_0002.JPG", largeJpeg(false));
  EXPECT_FALSE(preview(photo));
  EXPECT_FALSE(contentReads().empty());
  expectWithinBudget(RangeThumbnailSource::kBlockSize);

  previewClock_.advance(29);
  EXPECT_FALSE(preview(photo));
  EXPECT_TRUE(service_->log().all().empty()) << "asked the service again within the back-off";
}

TEST_F(ModelPreviewsTest, AMovieWithItsIndexAtTheEndPreviewsFrom64KiBBlocks) {
  // A few MiB of noise frames: larger than the budget, with the index after the frames, so the
  // demuxer must seek to the end and back.
  const Bytes clip = testing::movie({.width = 1280,
                                     .height = 720,
                                     .seconds = 0.5,
                                     .indexAtFront = false,
                                     .quality = 1,
                                     .noise = true});
  ASSERT_GE(clip.size(), static_cast<std::size_t>(3 * kMiB));
  const std::shared_ptr<const Preview> shown = preview(upload("/Clip.MP4", clip));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->image().size(), QSize(440, 248));
  const std::vector<testing::ContentRead> reads = contentReads();
  ASSERT_FALSE(reads.empty());
  const std::int64_t lastBlock =
      static_cast<std::int64_t>(clip.size()) - VideoThumbnailSource::kBlockSize;
  EXPECT_TRUE(std::any_of(reads.begin(), reads.end(), [&](const testing::ContentRead& read) {
    return read.offset + read.length > lastBlock;
  })) << "the index at the end was never read";
  const std::int64_t total = expectWithinBudget(VideoThumbnailSource::kBlockSize);
  std::printf("%zu-byte movie, index at the end: %zu content reads, %lld bytes fetched\n",
              clip.size(), reads.size(), static_cast<long long>(total));
}

// Without a journal on this computer the entry is the one read; each read names its version, so
// the service refuses a head it no longer holds, and a size it no longer has ends the read short.
TEST_F(ModelPreviewsTest, AnEntryTheUploadNoLongerMatchesGivesNone) {
  const FileEntry uploaded = upload("/Old.png", testing::png(50, 50));
  ASSERT_TRUE(preview(uploaded)) << "the current version previews";
  struct Change {
    const char* what;
    std::optional<std::string> head;
    std::int64_t size;
  };
  for (const Change& change : {Change{"another head", "an older version", uploaded.size},
                               Change{"another size", uploaded.head, uploaded.size + 1}}) {
    FileEntry stale = uploaded;
    stale.head = change.head;
    stale.size = change.size;
    EXPECT_FALSE(preview(stale)) << change.what;
    for (const auto& request : service_->log().all()) {
      if (request.path == "/v1/content") {
        EXPECT_EQ(request.query().at("version"), *change.head);
      }
    }
  }
}

// A drive being mounted for the first time: its journal is made before the host builds its tree,
// and the browser's first listing asks for previews meanwhile. Its uploaded files preview from the
// service as those of a drive without a journal do, and once it is mounted too.
TEST_F(ModelPreviewsTest, UploadedFilesPreviewWhileTheDrivesJournalHasNoTreeYetAndOnceMounted) {
  const std::string drive = driveIds_[1];
  const FileEntry photo = upload("/photo.png", testing::png(640, 480));
  const FileEntry report = upload("/Report.pdf", testing::pdf("0 0 600 800", 0, 1));
  // The journal as the mount makes it, empty, before its host has run.
  const std::filesystem::path journal = support_ / "Mounts" / drive / "write-journal";
  std::filesystem::create_directories(journal.parent_path());
  for (const std::filesystem::path& folder :
       {journal.parent_path().parent_path(), journal.parent_path()})
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  kessa::MutationJournal::openWriter(journal, model_->session.client.get()->journalIdentity(drive),
                                     drive, kessa::MutationJournal::kDriveQuotas)
      ->close();
  for (const FileEntry& entry : {photo, report}) EXPECT_TRUE(preview(entry)) << entry.path;

  model_->catalog.mountAvailable.set(true);
  model_->mountDrive(drive, std::nullopt, false, false);
  waitForMounts(*model_);
  ASSERT_TRUE(model_->catalog.mounts().contains(drive))
      << model_->surfaces.error.get().value_or("");
  tick(*model_);
  ASSERT_TRUE(model_->catalog.isMounted(drive)) << model_->catalog.mountStatus(drive);
  std::vector<FileEntry> listed;
  await(model_->browserFiles(drive, "/", false, true, listed));
  ASSERT_EQ(listed.size(), 2u);
  for (const FileEntry& entry : listed) EXPECT_TRUE(preview(entry)) << entry.path << " mounted";
}

}  // namespace
}  // namespace varnex
