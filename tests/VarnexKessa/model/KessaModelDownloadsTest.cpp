// Downloads into a temporary Downloads folder (named by user-dirs.dirs) over the service double
// and the real exporters: a folder lands as Downloads/Photos byte for byte and an existing one is
// kept with the exporter's text; a service name that is not one component is refused; a
// connection changed while the panel was open starts nothing; the slot's guards; and drag-out,
// which gives a mounted file's location at once and otherwise waits for the mount on the fake
// clock, 100 sleeps of 0.2 s at most.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/VarnexKessa/model/FileExportFixture.h"
#include "tests/service/FaultGate.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::FileEntry;
using kessa::KessaFailure;
using kessa::testing::Fault;
using kessa::testing::FaultPlan;

// SetUp puts the same bytes in the service and in contents_, then connects without mounting, so
// downloads are compared with what was planted. A test plays the user: download() opens a panel,
// answering it starts the export, and fileExport is empty again when the export ends.
class KessaModelDownloadsTest : public testing::FileExportFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself.
    if (IsSkipped()) return;
    fs::create_directories(downloads_);
    fs::create_directories(home_ / ".config");
    // The folder is deliberately not called Downloads and has a space in its name. Panels that
    // start there show that the file was read, $HOME replaced and the space kept.
    std::ofstream(home_ / ".config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
           "XDG_DOWNLOAD_DIR=\"$HOME/Fetched Files\"\n";
    drive_ = driveIds_[1];
    photos_ = FileEntry::fromJson(service_->model().addFolder(drive_, "/Photos"));
    service_->model().addFolder(drive_, "/Photos/2024");
    for (const auto& [path, size] : std::vector<std::pair<std::string, std::int64_t>>{
             {"/Photos/a.jpg", 300000}, {"/Photos/2024/b.jpg", 5 << 20}, {"/Photos/empty", 0}}) {
      // The sizes cover a small file, one of 5 << 20 = 5,242,880 bytes, and an empty one, which
      // must still be created.
      contents_[path] = kessa::testing::pattern(0, size, 3);
      service_->model().addFile(drive_, path, contents_[path]);
    }
    connectWithoutMounting();
  }

  // Confirms the open panel with `chosen` and waits for the export it started.
  void confirm(const fs::path& chosen) {
    // Answering starts the export at once, so fileExport must be set before anything else runs. A
    // failed ASSERT leaves only this helper; the calling test goes on to its own checks.
    panels_.answer(chosen);
    ASSERT_TRUE(model_->transfers.fileExport.get());
    ASSERT_TRUE(runUntil([&] { return !model_->transfers.fileExport.get(); }));
  }
  // Turns the task's stored exception into a status and message that can be compared. A task
  // without a failure gives 0 and "none", so an unexpected success does not match; another
  // exception type passes through and fails the test.
  std::pair<std::int64_t, std::string> dragFailure(MainTask& task) {
    try {
      if (task.failure()) std::rethrow_exception(task.failure());
    } catch (const KessaFailure& failure) {
      return {failure.status(), failure.message()};
    }
    return {0, "none"};
  }

  // Evaluated while the fixture is constructed, so home_ must have its value by then; base members
  // are ready before this one.
  const fs::path downloads_ = home_ / "Fetched Files";
  std::string drive_;
  FileEntry photos_;
  std::map<std::string, kessa::Bytes> contents_;
};

TEST_F(KessaModelDownloadsTest, AFolderLandsInTheChosenFolderWholeAndAnExistingOneIsKept) {
  model_->download(photos_, FileExportSource::current, std::nullopt);
  EXPECT_TRUE(model_->transfers.choosingDownload.get());
  ASSERT_EQ(panels_.folders.size(), 1u);
  EXPECT_EQ(panels_.folders[0],
            (FilePanels::FolderPanel{"Download here",
                                     "Choose where to save Photos. Existing folders will be kept.",
                                     true, downloads_}));
  confirm(downloads_);
  EXPECT_FALSE(model_->transfers.choosingDownload.get());
  EXPECT_EQ(model_->transfers.fileExportMessage.get(), "Saved Photos");
  // seen_ holds the progress states the export went through, in order.
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.front().total, -1);  // a folder's size is known after its listing
  EXPECT_EQ(seen_.front().name, "Photos");
  for (const auto& [path, bytes] : contents_) {
    // substr(1) drops the leading slash. With it, the path would count as absolute and replace
    // downloads_ instead of being appended. Comparing inside EXPECT_TRUE keeps megabytes of
    // content out of a failure message.
    EXPECT_TRUE(kessa::testing::readFile(downloads_ / path.substr(1)) ==
                std::string(bytes.begin(), bytes.end()))
        << path;
  }
  EXPECT_TRUE(fs::is_directory(downloads_ / "Photos" / "2024"));

  // The same again: the folder there is kept as it is.
  std::ofstream(downloads_ / "Photos" / "mine.txt") << "mine";
  // The folder is neither merged nor replaced: mine.txt, which the service does not have, must
  // survive.
  model_->download(photos_, FileExportSource::current, std::nullopt);
  confirm(downloads_);
  EXPECT_EQ(model_->transfers.fileExportMessage.get(),
            "Could not save Photos: A file or folder with this name already exists. Choose "
            "another destination.");
  EXPECT_EQ(kessa::testing::readFile(downloads_ / "Photos" / "mine.txt"), "mine");

  // Only the current state of a folder can be downloaded.
  model_->download(photos_, FileExportSource::cloudVersion, "Older");
  // The refusal comes after the panel is answered, and its message uses the given name "Older",
  // not the entry's "Photos".
  confirm(downloads_);
  EXPECT_EQ(model_->transfers.fileExportMessage.get(),
            "Could not save Older: Choose a current folder to download.");
  EXPECT_FALSE(fs::exists(downloads_ / "Older"));
}

TEST_F(KessaModelDownloadsTest, ANameThatIsNotOneComponentIsRefusedBeforeAnyPanel) {
  // As the service names it.
  FileEntry dots = photos_;
  dots.path = "/Photos/..";
  // Makes sure the entry really yields the name under test before its refusal is checked.
  ASSERT_EQ(dots.name(), "..");
  model_->download(dots, FileExportSource::current, std::nullopt);
  EXPECT_FALSE(model_->transfers.choosingDownload.get());
  EXPECT_EQ(model_->transfers.fileExportMessage.get(),
            std::string("Could not save ..: ") + KessaModel::kNotOneComponent);
  // As the history panel names it.
  for (const std::string& name :
       std::vector<std::string>{".", "..", "a/b", "/", std::string("a\0b", 3), ""}) {
    // The name with a null byte is built with an explicit length of 3; a plain literal would end
    // at the null and become the acceptable "a". An empty name is refused too and does not fall
    // back to the entry's own name.
    SCOPED_TRACE(name);
    model_->transfers.fileExportMessage.set(std::nullopt);
    model_->download(photos_, FileExportSource::current, name);
    EXPECT_FALSE(model_->transfers.choosingDownload.get());
    EXPECT_EQ(model_->transfers.fileExportMessage.get(),
              "Could not save " + name + ": " + KessaModel::kNotOneComponent);
  }
  EXPECT_TRUE(panels_.folders.empty());
  EXPECT_TRUE(fs::is_empty(downloads_));
}

TEST_F(KessaModelDownloadsTest, AConnectionChangedWhileThePanelWasOpenStartsNothing) {
  const FileEntry file = FileEntry::fromJson(service_->model().entry(drive_, "/Photos/a.jpg"));
  model_->download(file, FileExportSource::current, std::nullopt);
  ASSERT_EQ(panels_.saves.size(), 1u);
  // A single file gets a save panel with its name filled in, where a folder gets a folder panel.
  EXPECT_EQ(panels_.saves[0], (FilePanels::SavePanel{"a.jpg", downloads_}));
  // Nothing else starts while the panel is open.
  model_->download(photos_, FileExportSource::current, std::nullopt);
  // keepOffline shares the slot with downloads, so it is dropped while the panel is open, just
  // like the second download.
  model_->keepOffline(file);
  EXPECT_EQ(panels_.open.size(), 1u);
  EXPECT_FALSE(model_->transfers.fileExport.get());

  // Raised by hand to act as a reconnect. The file was chosen under the earlier revision, so the
  // answer must not start an export on the new connection.
  model_->session.connectionRevision += 1;
  panels_.answer(downloads_ / "a.jpg");
  executor_.runUntilIdle();
  EXPECT_EQ(model_->surfaces.error.get(), "The connection changed. Choose the file again.");
  EXPECT_FALSE(model_->transfers.choosingDownload.get());
  EXPECT_FALSE(model_->transfers.fileExport.get());
  EXPECT_FALSE(fs::exists(downloads_ / "a.jpg"));

  // Cancelled: nothing is touched.
  model_->surfaces.error.set(std::nullopt);
  model_->download(file, FileExportSource::cloudVersion, "copy.jpg");
  // An empty answer is a cancelled panel. It frees the slot, as the next download of the same file
  // shows.
  panels_.answer(std::nullopt);
  EXPECT_FALSE(model_->transfers.choosingDownload.get());
  EXPECT_EQ(model_->surfaces.error.get(), std::nullopt);
  EXPECT_EQ(model_->transfers.fileExportMessage.get(), std::nullopt);

  model_->download(file, FileExportSource::cloudVersion, "copy.jpg");
  confirm(downloads_ / "copy.jpg");
  EXPECT_EQ(model_->transfers.fileExportMessage.get(), "Saved copy.jpg");
  EXPECT_TRUE(kessa::testing::readFile(downloads_ / "copy.jpg") ==
              std::string(contents_["/Photos/a.jpg"].begin(), contents_["/Photos/a.jpg"].end()));
  // A file's size is known from its entry, so the first progress state already has the total,
  // where a folder starts with -1.
  EXPECT_EQ(seen_.front().total, file.size);
  // Progress may stand still but never goes back.
  for (std::size_t i = 1; i < seen_.size(); ++i)
    EXPECT_GE(seen_[i].completed, seen_[i - 1].completed);
}

TEST_F(KessaModelDownloadsTest, AStoppedDownloadKeepsWhatWasThereAndSaysSo) {
  const FileEntry file = FileEntry::fromJson(service_->model().entry(drive_, "/Photos/2024/b.jpg"));
  std::ofstream(downloads_ / "b.jpg") << "older";
  // The gate holds each content read, so the cancellation surely lands in the middle of the
  // download. Without it the file could be finished first.
  auto gate = std::make_shared<kessa::testing::FaultGate>();
  service_->inject(FaultPlan::kContentRead, Fault::heldAt(gate).repeated(Fault::kEveryTime));
  model_->download(file, FileExportSource::cloudVersion, std::nullopt);
  panels_.answer(downloads_ / "b.jpg");
  ASSERT_TRUE(model_->transfers.fileExport.get());
  ASSERT_TRUE(runUntil([&] { return gate->waiting() > 0; }));
  // Cancelled while the read is still held and only then released; the other order could let the
  // download complete.
  model_->cancelExport();
  gate->open();
  ASSERT_TRUE(runUntil([&] { return !model_->transfers.fileExport.get(); }));
  EXPECT_EQ(model_->transfers.fileExportMessage.get(), KessaModel::kDownloadCancelled);
  EXPECT_EQ(kessa::testing::readFile(downloads_ / "b.jpg"), "older");
  // One entry in the folder means the older b.jpg alone: no partly written file was left beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads_), fs::directory_iterator()), 1);
}

TEST_F(KessaModelDownloadsTest, DragOutGivesTheMountedFileOrWaitsForTheMountOnTheClock) {
  const FileEntry file = FileEntry::fromJson(service_->model().entry(drive_, "/Photos/a.jpg"));
  // The drag carries the client it began with, and the model compares it with the current one; the
  // last case passes null to stand for another connection.
  const auto client = model_->session.client.get();
  fs::path location;

  // Mounting unavailable: the mount is asked for, and the drag fails after the first sleep.
  MainTask unavailable = model_->fileURLForDrag(file, client, location);
  unavailable.start(executor_, *workers_);
  // The fake clock stands still here, so the task runs up to its first sleep and stops there.
  executor_.runUntilIdle();
  EXPECT_FALSE(unavailable.done());
  EXPECT_TRUE(model_->surfaces.showMountHelp.get());
  executor_.advance(KessaModel::kDragSleepSeconds);
  ASSERT_TRUE(unavailable.done());
  EXPECT_EQ(dragFailure(unavailable),
            (std::pair<std::int64_t, std::string>{503, KessaModel::kDragUnavailable}));

  // A mount that never completes: the capability check is held.
  auto gate = std::make_shared<kessa::testing::FaultGate>();
  // Holding the capability check keeps the drive mounting for as long as the test wants, so the
  // drag has to use up its whole wait.
  service_->inject(FaultPlan::procedure("capabilities"), Fault::heldAt(gate));
  model_->catalog.mountAvailable.set(true);
  MainTask waiting = model_->fileURLForDrag(file, client, location);
  waiting.start(executor_, *workers_);
  executor_.runUntilIdle();
  ASSERT_TRUE(model_->catalog.mounts().contains(drive_));
  // Sleeps 1 to 99 must leave the drag waiting, and the hundredth, after the loop, ends it: 100
  // times 0.2 s, or 20 s on the fake clock.
  for (int sleep = 1; sleep < KessaModel::kDragSleeps; ++sleep) {
    executor_.advance(KessaModel::kDragSleepSeconds);
    ASSERT_FALSE(waiting.done()) << sleep;
  }
  executor_.advance(KessaModel::kDragSleepSeconds);
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(dragFailure(waiting),
            (std::pair<std::int64_t, std::string>{503, KessaModel::kDragUnavailable}));
  EXPECT_TRUE(model_->catalog.mounts().at(drive_)->mounting());  // the mount goes on
  gate->open();
  waitForMounts(*model_);
  // The tick is needed for the finished mount to be recognised; until then the drag would still
  // wait.
  tick(*model_);
  ASSERT_TRUE(model_->catalog.isMounted(drive_));

  // Mounted: at once, inside the mount point.
  await(model_->fileURLForDrag(file, client, location));
  EXPECT_EQ(location, fs::path(*model_->catalog.mountPath(drive_)) / "Photos" / "a.jpg");
  EXPECT_TRUE(kessa::testing::readFile(location) ==
              std::string(contents_["/Photos/a.jpg"].begin(), contents_["/Photos/a.jpg"].end()));
  FileEntry outside = file;
  // Appended to the mount point, this path would climb out of it, so it must fail as invalid input
  // and not give a location.
  outside.path = "/../a.jpg";
  MainTask refused = model_->fileURLForDrag(outside, client, location);
  refused.start(executor_, *workers_);
  ASSERT_TRUE(runUntil([&] { return refused.done(); }));
  EXPECT_EQ(dragFailure(refused).first, KessaFailure::kInvalidInput);

  // Another connection's drag.
  MainTask stale = model_->fileURLForDrag(file, nullptr, location);
  stale.start(executor_, *workers_);
  ASSERT_TRUE(runUntil([&] { return stale.done(); }));
  EXPECT_EQ(dragFailure(stale),
            (std::pair<std::int64_t, std::string>{409, KessaModel::kDragConnectionChanged}));
}

}  // namespace
}  // namespace varnex
