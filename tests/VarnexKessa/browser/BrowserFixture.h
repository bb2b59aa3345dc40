// What the browser's presenter tests share: the model's fixture (the real model, client, import
// queue and journal over the service double, on a manual clock), its mount controllers replaced
// by stand-ins that mount a drive at a local folder by writing the folder's row into the mount
// table the model reads, a file chooser the test answers, and the browser over all of it.
#pragma once

#include <unistd.h>

#include <fstream>
#include <memory>

#include "VarnexKessa/browser/DriveBrowser.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/support/StandInMount.h"
#include "tests/support/FaultInjectingFileSystem.h"

namespace varnex::testing {

// A file with `text` at `file`, its folders made first.
inline void write(const std::filesystem::path& file, const std::string& text = "x") {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Holds the dialog open until the test answers it.
class FakeChooser final : public FileChooser {
 public:
  void chooseImport(Done done) override {
    ++shown;
    pending = std::move(done);
  }
  void chooseDirectory(DirectoryRequest request, DirectoryDone done) override {
    directories.push_back(std::move(request));
    pendingDirectory = std::move(done);
  }
  void answer(std::optional<std::vector<std::filesystem::path>> chosen) {
    std::exchange(pending, {})(std::move(chosen));
  }
  void answerDirectory(std::optional<std::filesystem::path> chosen) {
    std::exchange(pendingDirectory, {})(std::move(chosen));
  }
  Done pending;
  int shown = 0;
  std::vector<DirectoryRequest> directories;
  DirectoryDone pendingDirectory;
};

class BrowserFixture : public ModelFixture {
 public:
  BrowserFixture() : ModelFixture(freshTable()), table_(mountSystem_.tableFile()) {
    services_.mountControllers = [this](MountRequest request) {
      const std::filesystem::path point = standIns_ / request.drive;
      auto mount = std::make_unique<StandInMount>(std::move(request), point, table_, mountsAtOnce);
      standIn_ = mount.get();
      return mount;
    };
    services_.listMountedFolder = [this](const std::filesystem::path& folder) {
      kessa::MountedDirectoryReader::listFolder(folder);
      if (onMountedRead) onMountedRead(folder);
    };
  }
  ~BrowserFixture() override {
    browser_.reset();
    model_.reset();
    std::filesystem::remove(table_);
  }

  // A connected model, and the browser over it. With mounting available the connection mounts
  // the first drive, as the app's first connection does.
  void open(bool mountable = true) {
    model_ = makeModel();
    model_->catalog.mountAvailable.set(mountable);
    connect(*model_);
    browser_ =
        std::make_unique<DriveBrowser>(*model_, settings_, executor_, *workers_, chooser_, files_);
  }
  // The account's first drive mounted at its stand-in folder, root_.
  void mountFirstDrive() {
    model_->mountDrive(drive_, std::nullopt, false, false);
    ASSERT_TRUE(model_->catalog.mountPath(drive_));
  }
  // Runs `task` to its end on the loop, without moving the clock.
  void finish(MainTask task) { await(std::move(task)); }
  // Runs the loop until the browser's own tasks ended.
  bool settle() {
    return runUntil([&] { return browser_->runningForTesting() == 0; });
  }
  // The folder where the stand-in mounts `drive`.
  std::filesystem::path pointOf(const std::string& drive) const { return standIns_ / drive; }
  // A file at the double and the same file in `drive`'s stand-in mount.
  void addMountedFile(const std::string& drive, const std::string& path,
                      const std::string& text = "x") {
    service_->model().addFile(drive, path, kessa::bytesOf(text));
    write(pointOf(drive) / path.substr(1), text);
  }
  // The account's first drive shown at its root, its listing done.
  void showRoot() {
    browser_->selectDrive(model_->catalog.drives.get()[0]);
    ASSERT_TRUE(settle());
  }
  kessa::FileEntry entryAt(const std::string& drive, const std::string& path) {
    return kessa::FileEntry::fromJson(service_->model().entry(drive, path));
  }
  // Deletes `path` at the double, as another client of the account would.
  void removeAtService(const std::string& drive, const std::string& path) {
    const kessa::Json entry = service_->model().entry(drive, path);
    const std::string head =
        entry.contains("head") && entry["head"].is_string() ? entry["head"].get<std::string>() : "";
    service_->model().call("delete", {{"drive", drive}, {"path", path}, {"expected", head}}, kToken,
                           {});
  }

  // Where the stand-ins mount the drives; set before any member that names a folder in it.
  const std::filesystem::path standIns_ = folder_.path() / "stand-ins";
  // The account's first drive, the one most tests browse, and the folder it is mounted at.
  const std::string drive_ = driveIds_[0];
  const std::filesystem::path root_ = pointOf(drive_);

  bool mountsAtOnce = true;
  // Called on a worker thread after each read of a mounted folder.
  std::function<void(const std::filesystem::path&)> onMountedRead;
  StandInMount* standIn_ = nullptr;
  FakeChooser chooser_;
  kessa::testing::FaultInjectingFileSystem files_;
  std::unique_ptr<KessaModel> model_;
  std::unique_ptr<DriveBrowser> browser_;

 private:
  // An empty mount table file of this test's own.
  static std::filesystem::path freshTable() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kessa-mounts-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    return pattern;
  }

  const std::filesystem::path table_;
};

}  // namespace varnex::testing
