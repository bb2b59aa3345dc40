// Downloads of drive files to local files through a client, against the service double.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "KessaCore/transfers/FileExportStage.h"
#include "KessaCore/transfers/FileRangeCopy.h"
#include "tests/KessaCore/client/content/ContentTestKit.h"
#include "tests/support/Files.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::endingOf;
using testing::Fault;
using testing::FaultPlan;
using testing::kMiB;
using testing::pattern;

// The tests put a file on the service double, download it through client_ into downloads(), and
// then look at four things: the ending as text, the names left in the folder, the reports in
// progress_ and the content requests the service logged. The client lives as long as the test, so
// ranges read before a download are already in its caches when the download starts.
class DownloadTest : public testing::ContentTest {
 protected:
  // The folder has to exist before a test lists it, since directory_iterator throws on a missing
  // path. The client_ member is built before this body runs.
  DownloadTest() { fs::create_directory(downloads()); }

  fs::path downloads() const { return harness_.folder() / "Downloads"; }

  // Downloads `file` to `name` in downloads(); returns how it ended and keeps the progress.
  std::string download(const FileEntry& file, const std::string& name = "copy.bin") {
    // A test may download more than once, so reports of an earlier run must not mix with those of
    // this one.
    progress_.clear();
    // Exceptions become text here, such as "transport" or "409 ..." with the message; a normal
    // return reads "ok".
    return endingOf([&] {
      client_->download(file, downloads() / name,
                        [&](const FileExportProgress& p) { progress_.push_back(p); });
    });
  }

  // Lists every entry directly in the folder, so a temporary file left beside the target would
  // show up. The order is whatever the directory gives, which is enough for the lists of one name
  // or none compared here.
  std::vector<std::string> downloadedNames() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(downloads())) {
      names.push_back(item.path().filename().string());
    }
    return names;
  }

  std::unique_ptr<KessaClient> client_ = cachingClient();
  std::vector<FileExportProgress> progress_;
};

TEST_F(DownloadTest, AFileArrivesWholeWithItsMetadataInPiecesOfFourMebibytes) {
  // Not a multiple of 4 MiB, so the last piece is a short one: 4 MiB, 4 MiB and 2 MiB + 3 bytes.
  const std::int64_t size = 10 * kMiB + 3;
  service().model().addFile(drive_, "/a.bin", pattern(0, size));
  // Gives the file a mode and a time that a newly made local file would hardly have by chance. The
  // call names the current head as the expected one.
  service().model().call("metadata",
                         {{"drive", drive_},
                          {"path", "/a.bin"},
                          {"expected", *entryAt("/a.bin").head},
                          {"mode", 0640},
                          {"modified", 1'600'000'000.5}},
                         service().token(), {});
  // Read after the metadata call, so the entry carries the mode and time that the local copy must
  // show.
  const FileEntry file = entryAt("/a.bin");

  EXPECT_EQ(download(file), "ok");
  EXPECT_EQ(bytesOf(testing::readFile(downloads() / "copy.bin")), pattern(0, size));
  EXPECT_EQ(testing::modeOf(downloads() / "copy.bin"), 0640);
  struct stat facts {};
  ASSERT_EQ(::stat((downloads() / "copy.bin").c_str(), &facts), 0);
  // Only whole seconds are compared; the half second of the given time is left out.
  EXPECT_EQ(facts.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(downloadedNames(), std::vector<std::string>{"copy.bin"});

  std::vector<std::int64_t> lengths;
  for (const auto& query : contentReads()) lengths.push_back(std::stoll(query.at("length")));
  // The pieces are compared by size, not by the order of their requests; after sorting the short
  // one comes first.
  std::sort(lengths.begin(), lengths.end());
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{2 * kMiB + 3, 4 * kMiB, 4 * kMiB}));

  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), (FileExportProgress{0, size}));
  EXPECT_EQ(progress_.back(), (FileExportProgress{size, size}));
  // One report at zero before any bytes, then one for each of the three pieces.
  EXPECT_EQ(progress_.size(), 4u);
  // Starts at the second report, because each one must have grown past its predecessor; the first
  // was compared in full above.
  for (std::size_t index = 1; index < progress_.size(); ++index) {
    EXPECT_GT(progress_[index].completed, progress_[index - 1].completed);
    EXPECT_EQ(progress_[index].total, size);
  }
}

TEST_F(DownloadTest, CachedPiecesAreServedWithoutTheService) {
  const FileEntry file = addFile("/a.bin", 5 * kMiB);
  // Puts the first 4 MiB in the caches, which is exactly the first piece the download will want.
  client_->readRanges(file, 0, 4 * kMiB, false);
  // The read above made requests of its own; from here the log holds only those of the download.
  service().clearLog();
  EXPECT_EQ(download(file), "ok");
  const auto reads = contentReads();
  ASSERT_EQ(reads.size(), 1u);
  // Of the 5 MiB only the last one is missing, so the single request starts at 4 MiB.
  EXPECT_EQ(reads[0].at("offset"), std::to_string(4 * kMiB));
}

TEST_F(DownloadTest, AnEmptyFileIsPublishedEmpty) {
  const FileEntry file = addFile("/empty", 0);
  EXPECT_EQ(download(file), "ok");
  EXPECT_EQ(testing::readFile(downloads() / "copy.bin"), "");
  // Even with nothing to copy there is one report, whose completed and total are both zero.
  EXPECT_EQ(progress_, (std::vector<FileExportProgress>{{0, 0}}));
  EXPECT_TRUE(contentReads().empty());
}

TEST_F(DownloadTest, AFolderOrLocalContentIsRefusedBeforeAnyFileExists) {
  FileEntry folder = FileEntry::fromJson(service().model().addFolder(drive_, "/docs"));
  FileEntry local = addFile("/a.bin", 10);
  // The service has a real file at this path; only the entry handed to the client claims local
  // content.
  local.head = "local:4B1A";
  for (const FileEntry& entry : {folder, local}) {
    EXPECT_EQ(download(entry), "409 Export this file from its saved local changes.") << entry.path;
  }
  EXPECT_TRUE(downloadedNames().empty());
  EXPECT_TRUE(progress_.empty());
  // The refusal comes from the entry alone. The model calls that set up the items do not appear in
  // the log.
  EXPECT_TRUE(service().log().all().empty());
}

TEST_F(DownloadTest, AFailureHalfwayLeavesTheDestinationUntouchedAndNothingBeside) {
  const FileEntry file = addFile("/a.bin", 12 * kMiB);
  // Two pieces come from memory; the third is cut off on its way.
  client_->readRanges(file, 0, 8 * kMiB, false);
  // An existing file at the target shows whether the download replaces it before all pieces have
  // arrived.
  testing::writeFile(downloads() / "copy.bin", "the old copy");
  // Injected after the warming read, which would otherwise have met the fault itself.
  service().inject(FaultPlan::kContentRead, Fault::dropHalfway());

  EXPECT_EQ(download(file), "transport");
  EXPECT_EQ(testing::readFile(downloads() / "copy.bin"), "the old copy");
  EXPECT_EQ(downloadedNames(), std::vector<std::string>{"copy.bin"});
  // How many reports came before the failure is left open; those that came must still rise.
  for (std::size_t index = 1; index < progress_.size(); ++index) {
    EXPECT_GT(progress_[index].completed, progress_[index - 1].completed);
  }
}

TEST_F(DownloadTest, TheStageRefusesASizeBeyondItsBound) {
  FileEntry file = addFile("/a.bin", 10);
  // Only the entry's size is altered, while the service keeps ten bytes. The values tried are the
  // first one above the upper bound and the first one below zero.
  file.size = FileExportStage::kMaximumSize + 1;
  EXPECT_EQ(download(file), "422 The saved file has an invalid size.");
  file.size = -1;
  EXPECT_EQ(download(file), "422 The saved file has an invalid size.");
  // The size is checked before a file is created or progress is reported.
  EXPECT_TRUE(downloadedNames().empty());
  EXPECT_TRUE(progress_.empty());
}

TEST_F(DownloadTest, ACancelledDownloadLeavesNothing) {
  const FileEntry file = addFile("/a.bin", 10);
  std::stop_source cancel;
  // Stopped before the download begins, so the outcome does not depend on timing.
  cancel.request_stop();
  // Calls the client directly because the download() helper passes no stop token.
  EXPECT_EQ(endingOf([&] {
              client_->download(
                  file, downloads() / "copy.bin", [](const FileExportProgress&) {},
                  cancel.get_token());
            }),
            "cancelled");
  EXPECT_TRUE(downloadedNames().empty());
}

}  // namespace
}  // namespace kessa
