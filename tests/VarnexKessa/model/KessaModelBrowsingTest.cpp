// The model's listings over the service double and the real client, journal and mount: which
// source answers (offline copy, the service's "/" search, the journal re-read after a listing
// through the mounted volume), and the preview requests the thumbnail pipeline is asked.
#include <gtest/gtest.h>

#include <filesystem>

#include "KessaCore/records/KessaFailure.h"
#include "tests/VarnexKessa/model/ModelFixture.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::FileEntry;

// Records every request; answers none of them until the test calls `done`.
class RecordingPipeline final : public PreviewPipeline {
 public:
  bool supports(std::string_view extension) const override {
    return extension == "png" || extension == "PNG" || extension == "pdf";
  }
  std::stop_source request(PreviewRequest request, Done done) override {
    requests.push_back(std::move(request));
    completions.push_back(std::move(done));
    return {};
  }
  void clear() override {}
  std::vector<PreviewRequest> requests;
  std::vector<Done> completions;
};

class KessaModelBrowsingTest : public testing::ModelFixture {
 protected:
  std::vector<FileEntry> list(KessaModel& model, const std::string& path, bool recursive,
                              bool refresh) {
    std::vector<FileEntry> result;
    await(model.browserFiles(driveIds_[0], path, recursive, refresh, result));
    return result;
  }
  static std::vector<std::string> paths(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const FileEntry& entry : entries) out.push_back(entry.path);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<kessa::testing::RecordedRequest> listCalls() const {
    return service_->log().calls("list");
  }
};

TEST_F(KessaModelBrowsingTest, WithoutAJournalTheOfflineCopyOrTheServiceAnswers) {
  auto model = makeModel();
  model->catalog.mountAvailable.set(false);
  connect(*model);
  const std::string drive = driveIds_[0];
  service_->model().addFolder(drive, "/Kept");
  service_->model().addFile(drive, "/Kept/a.txt", kessa::bytesOf("alpha"));
  service_->model().addFolder(drive, "/Kept/Deep");
  service_->model().addFile(drive, "/Kept/Deep/b.txt", kessa::bytesOf("beta"));

  // Recursive: the service's search for "/", the whole subtree.
  service_->clearLog();
  EXPECT_EQ(paths(list(*model, "/", true, false)),
            (std::vector<std::string>{"/Kept", "/Kept/Deep", "/Kept/Deep/b.txt", "/Kept/a.txt"}));
  ASSERT_EQ(listCalls().size(), 1u);
  EXPECT_EQ(listCalls()[0].json().value("query", ""), "/");

  // Offline, one level: the kept folder's saved listing, and no request.
  std::vector<FileEntry> top = list(*model, "/", false, false);
  auto kept = std::find_if(top.begin(), top.end(), [](auto& e) { return e.path == "/Kept"; });
  ASSERT_NE(kept, top.end());
  model->keepOffline(*kept);
  ASSERT_TRUE(runUntil([&] { return !model->transfers.fileExport.get(); }));
  ASSERT_EQ(model->transfers.fileExportMessage.get(), "Kept is available offline.");
  model->session.offline.set(true);
  service_->clearLog();
  EXPECT_EQ(paths(list(*model, "/Kept", false, true)),
            (std::vector<std::string>{"/Kept/Deep", "/Kept/a.txt"}));
  EXPECT_TRUE(listCalls().empty());
  // A folder with no saved listing still goes to the service.
  service_->model().addFolder(drive, "/Other");
  EXPECT_TRUE(list(*model, "/Other", false, false).empty());
  EXPECT_EQ(listCalls().size(), 1u);
}

TEST_F(KessaModelBrowsingTest, AMountedRefreshReadsTheFolderAndThenTheJournalAgain) {
  std::vector<fs::path> read;
  std::function<void()> whileReading;
  services_.listMountedFolder = [&](const fs::path& folder) {
    kessa::MountedDirectoryReader::listFolder(folder);
    read.push_back(folder);
    if (whileReading) whileReading();
  };
  // At the service before the drive's first listing: added later, the folder would only reach
  // the mount through the change feed, which may come after the first look below.
  const std::string drive = driveIds_[0];
  service_->model().addFolder(drive, "/Docs");
  service_->model().addFile(drive, "/Docs/a.txt", kessa::bytesOf("alpha"));
  auto model = makeModel();
  connect(*model);
  model->mountDrive(drive, std::nullopt, false, false);
  waitForMounts(*model);
  const std::optional<std::string> mount = model->catalog.mountPath(drive);
  ASSERT_TRUE(mount);
  // The journal learns the folder from a first listing through the volume.
  for (const auto& item : fs::directory_iterator(fs::path(*mount) / "Docs")) (void)item;

  service_->clearLog();
  EXPECT_EQ(paths(list(*model, "/Docs", false, true)), std::vector<std::string>{"/Docs/a.txt"});
  EXPECT_EQ(read, std::vector<fs::path>{fs::path(*mount) / "Docs"});
  EXPECT_TRUE(listCalls().empty()) << "the journal answers, not the service";
  // Without refresh the journal answers alone.
  EXPECT_EQ(paths(list(*model, "/Docs", false, false)), std::vector<std::string>{"/Docs/a.txt"});
  EXPECT_EQ(read.size(), 1u);

  // The journal gone by the re-read: the store, which saw it a moment ago, refuses (its own 422)
  // rather than answering that the drive has none, and the refusal passes through.
  const std::optional<fs::path> journal = model->savedChangesStore()->journalDirectory(drive);
  ASSERT_TRUE(journal);
  const fs::path aside = folder_.path() / "journal-aside";
  whileReading = [&] { fs::rename(*journal, aside); };
  try {
    list(*model, "/Docs", false, true);
    ADD_FAILURE() << "the listing went on without its journal";
  } catch (const kessa::KessaFailure& failure) {
    EXPECT_EQ(failure.status(), 422);
  }
  EXPECT_EQ(read.size(), 2u);
  fs::rename(aside, *journal);
}

TEST_F(KessaModelBrowsingTest, ThumbnailKeysAndWhoIsAskedForAPreview) {
  RecordingPipeline pipeline;
  services_.previews = &pipeline;
  auto model = makeModel();
  model->catalog.mountAvailable.set(false);

  FileEntry photo;
  photo.drive = driveIds_[0];
  photo.path = "/Photos/sunset.png";
  photo.inode = "42";
  photo.kind = "file";
  photo.head = "v7";
  photo.size = 1234;
  photo.modified = 1700000000;
  EXPECT_FALSE(model->thumbnail(photo, [](auto) {})) << "no client";

  connect(*model);
  const std::string identity = model->session.client.get()->journalIdentity(photo.drive);
  EXPECT_EQ(model->thumbnailKey(photo), identity + ":42:v7:1234:1700000000.0");
  FileEntry later = photo;
  later.modified = 1700000000.25;
  later.head.reset();
  EXPECT_EQ(model->thumbnailKey(later), identity + ":42::1234:1700000000.25");

  FileEntry folder = photo;
  folder.kind = "directory";
  FileEntry text = photo;
  text.path = "/Photos/notes.txt";
  EXPECT_FALSE(model->thumbnail(folder, [](auto) {}));
  EXPECT_FALSE(model->thumbnail(text, [](auto) {}));
  EXPECT_TRUE(pipeline.requests.empty());

  EXPECT_TRUE(model->thumbnail(photo, [](auto) {}));
  ASSERT_EQ(pipeline.requests.size(), 1u);
  const PreviewRequest& asked = pipeline.requests[0];
  EXPECT_EQ(asked.key, model->thumbnailKey(photo));
  EXPECT_EQ(asked.fileExtension, "png");
  EXPECT_EQ(asked.disk, &model->previewCache());
  // Nothing of it is on this computer.
  EXPECT_FALSE(asked.load({}));

  // An uploaded file renders from the service's ranges of exactly that version.
  const FileEntry uploaded = FileEntry::fromJson(
      service_->model().addFile(photo.drive, "/real.png", kessa::bytesOf("not really")));
  ASSERT_TRUE(model->thumbnail(uploaded, [](auto) {}));
  const std::optional<PreviewRequest::Ranged> ranged = pipeline.requests.back().range({});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->size, 10);
  EXPECT_EQ(kessa::textOf(ranged->read(4, 6, {})), "really");
  FileEntry local = uploaded;
  local.head = "local:1";
  ASSERT_TRUE(model->thumbnail(local, [](auto) {}));
  EXPECT_FALSE(pipeline.requests.back().range({}));
}

}  // namespace
}  // namespace varnex
