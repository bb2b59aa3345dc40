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
#include "tests/support/FaultInjectingFileSystem.h"

namespace varnex::testing {

// A file with `text` at `file`, its folders made first.
inline void write(const std::filesystem::path& file, const std::string& text = "x") {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A drive "mounted" at a local folder: its row in the test's mount table is what makes the model
// see it mounted. With `mountsAtOnce` start() mounts; else it stays mounting until complete().
class StandInMount final : public IMountController {
 public:
  StandInMount(MountRequest request, std::filesystem::path point, std::filesystem::path table,
               bool mountsAtOnce)
      : request_(std::move(request)),
        point_(point.string()),
        resource_(request_.supportFolder / "Mounts" / request_.drive),
        table_(std::move(table)),
        mountsAtOnce_(mountsAtOnce) {}

  const std::optional<std::string>& mountPath() const override { return point_; }
  const std::optional<std::string>& failure() const override { return failure_; }
  bool mounting() const override { return mounting_; }
  const std::optional<std::filesystem::path>& resourceDirectory() const override {
    return resource_;
  }
  const std::string& drive() const override { return request_.drive; }
  const std::string& name() const override { return request_.name; }
  void start() override {
    ++starts;
    mounting_ = true;
    if (mountsAtOnce_) complete();
  }
  MainTask reopen(std::string) override { co_return; }
  void setNetworkPolicy(kessa::NetworkPolicy) override {}
  bool interrupted() const override { return false; }
  std::function<void(std::stop_token)> unmount() const override {
    return [](std::stop_token) {};
  }

  // The mount is up: its row joins the table.
  void complete() {
    std::filesystem::create_directories(*point_);
    std::ofstream(table_, std::ios::app)
        << "900 1 0:99 / " << *point_ << " rw - fuse.varnexfs " << resource_->string() << " rw\n";
    mounting_ = false;
  }
  void fail(std::string text) {
    failure_ = std::move(text);
    mounting_ = false;
  }

  int starts = 0;

 private:
  const MountRequest request_;
  const std::optional<std::string> point_;
  const std::optional<std::filesystem::path> resource_;
  const std::filesystem::path table_;
  const bool mountsAtOnce_;
  std::optional<std::string> failure_;
  bool mounting_ = false;
};

// Holds the dialog open until the test answers it.
class FakeChooser final : public FileChooser {
 public:
  void chooseImport(Done done) override {
    ++shown;
    pending = std::move(done);
  }
  void answer(std::optional<std::vector<std::filesystem::path>> chosen) {
    std::exchange(pending, {})(std::move(chosen));
  }
  Done pending;
  int shown = 0;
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
    model_->mountAvailable.set(mountable);
    connect(*model_);
    browser_ =
        std::make_unique<DriveBrowser>(*model_, settings_, executor_, *workers_, chooser_, files_);
  }
  // Runs `task` to its end on the loop, without moving the clock.
  void finish(MainTask task) { await(std::move(task)); }
  // Runs the loop until the browser's own tasks ended.
  bool settle() {
    return runUntil([&] { return browser_->runningForTesting() == 0; });
  }
  // The folder where the stand-in mounts `drive`.
  std::filesystem::path pointOf(const std::string& drive) const { return standIns_ / drive; }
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
  const std::filesystem::path standIns_ = folder_.path() / "stand-ins";
};

}  // namespace varnex::testing
