// The browser's commands over the real model, the service double and a local folder standing in
// for the drive's mount: deleting through the mounted tree (a failure part-way, a path outside
// the root, a link to a folder outside), and importing into the folder that was on show at the
// click into the real import queue.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/VarnexKessa/browser/BrowserFixture.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::FileEntry;
using kessa::testing::Fault;
using kessa::testing::FaultInjectingFileSystem;
using kessa::testing::FaultPlan;
using testing::write;

class DriveBrowserCommandsTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    if (IsSkipped()) return;
    open();
  }
  void addFile(const std::string& path) { addMountedFile(drive_, path); }
  void select(const std::set<std::string>& ids) {
    browser_->state.selection.set(BrowserSelection{ids, std::nullopt});
  }
};

TEST_F(DriveBrowserCommandsTest, AFailedRemovalStopsTheDeleteAndShowsAfterTheReload) {
  mountFirstDrive();
  for (const char* path : {"/f1.txt", "/f2.txt", "/f3.txt"}) addFile(path);
  showRoot();
  ASSERT_EQ(browser_->state.visible().size(), 3u);
  select({"/f1.txt", "/f2.txt", "/f3.txt"});
  std::vector<std::string> events;
  Subscription onFiles = browser_->state.files.subscribe([&](auto&) { events.push_back("files"); });
  Subscription onError = browser_->state.error.subscribe(
      [&](const std::optional<std::string>& text) { events.push_back(text.value_or("none")); });

  files_.arm(FaultInjectingFileSystem::Call::unlink, 2);
  browser_->deleteSelected();
  EXPECT_TRUE(browser_->state.operation.get());
  browser_->deleteSelected();  // a second delete while one runs does nothing
  ASSERT_TRUE(settle());
  EXPECT_FALSE(browser_->state.operation.get());
  EXPECT_FALSE(fs::exists(root_ / "f1.txt"));
  EXPECT_TRUE(fs::exists(root_ / "f2.txt"));
  EXPECT_TRUE(fs::exists(root_ / "f3.txt"));
  EXPECT_EQ(files_.calls(FaultInjectingFileSystem::Call::unlink), 2);
  // The first removal dropped f1, the reload brought the double's list back, then the error.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back(), std::strerror(EIO));
  EXPECT_EQ(events[events.size() - 2], "files");
  EXPECT_FALSE(model_->catalog.contentRevision.get().contains(drive_)) << "the model is not told";

  // Without the fault the rest goes, and the model is told.
  select({"/f2.txt", "/f3.txt"});
  browser_->deleteSelected();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(fs::exists(root_ / "f2.txt"));
  EXPECT_FALSE(fs::exists(root_ / "f3.txt"));
  EXPECT_EQ(model_->catalog.contentRevision.get().at(drive_), 1);
  EXPECT_EQ(browser_->state.error.get(), std::nullopt);
}

TEST_F(DriveBrowserCommandsTest, NothingOutsideTheRootIsTouched) {
  mountFirstDrive();
  // A folder holding a link to a folder outside the root.
  service_->model().addFolder(drive_, "/Docs");
  service_->model().addFile(drive_, "/Docs/a.txt", kessa::bytesOf("a"));
  write(root_ / "Docs" / "a.txt");
  const fs::path outside = folder_.path() / "outside";
  write(outside / "precious.txt");
  fs::create_directory_symlink(outside, root_ / "Docs" / "away");

  // An entry the double lists at "/../outside.txt", and a file of that name beside the root.
  write(root_.parent_path() / "outside.txt");
  kessa::Json listed =
      service_->model().call("list", {{"drive", drive_}, {"path", "/"}}, kToken, {});
  kessa::Json escaping = listed.at(0);
  escaping["path"] = "/../outside.txt";
  escaping["inode"] = "escaping";
  escaping["kind"] = "file";
  listed.push_back(escaping);
  service_->inject(FaultPlan::procedure("list"), Fault::reply(200, listed.dump()).repeated(2));
  showRoot();
  ASSERT_EQ(browser_->state.files.get().size(), 2u);
  select({"/../outside.txt"});
  browser_->deleteSelected();
  EXPECT_FALSE(browser_->state.operation.get()) << "never on show, so never selected";
  ASSERT_TRUE(settle());
  EXPECT_TRUE(fs::exists(root_.parent_path() / "outside.txt"));

  select({"/Docs"});
  ASSERT_EQ(browser_->state.selected().size(), 1u);
  browser_->deleteSelected();
  ASSERT_TRUE(settle());
  EXPECT_EQ(browser_->state.error.get(), std::nullopt);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "Docs")));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

// Without a mounted drive: a reconnection is refused while one is.
class DriveBrowserImportTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    if (IsSkipped()) return;
    open(false);
  }
};

TEST_F(DriveBrowserImportTest, ImportsGoToTheFolderOnShowAtTheClick) {
  service_->model().addFolder(drive_, "/Dest");
  service_->model().addFolder(drive_, "/Other");
  showRoot();
  browser_->state.directory.set("/Dest");
  const fs::path picked = folder_.path() / "picked";
  write(picked / "a.txt", "alpha");

  // A connection made again while the dialog is open discards the choice.
  browser_->chooseUpload();
  ASSERT_TRUE(browser_->state.choosingImport.get());
  const std::shared_ptr<kessa::KessaClient> before = model_->session.client.get();
  connect(*model_);
  ASSERT_NE(model_->session.client.get(), before) << model_->surfaces.error.get().value_or("");
  chooser_.answer(std::vector<fs::path>{picked / "a.txt"});
  EXPECT_FALSE(browser_->state.choosingImport.get());
  EXPECT_TRUE(imports_.jobs().empty());
  // So does a cancelled dialog, which enables Import again.
  browser_->chooseUpload();
  chooser_.answer(std::nullopt);
  EXPECT_FALSE(browser_->state.choosingImport.get());
  EXPECT_TRUE(imports_.jobs().empty());

  // The folder and a file inside it both reach the queue, which uploads into the folder that was
  // on show at the click, though the user browsed elsewhere meanwhile.
  browser_->chooseUpload();
  browser_->chooseUpload();
  EXPECT_EQ(chooser_.shown, 3) << "one dialog at a time";
  browser_->state.directory.set("/Other");
  chooser_.answer(std::vector<fs::path>{picked, picked / "a.txt"});
  EXPECT_FALSE(browser_->state.choosingImport.get());
  ASSERT_FALSE(imports_.jobs().empty());
  const auto uploaded = [&] {
    try {
      return service_->model().entry(drive_, "/Dest/picked/a.txt").value("size", 0) == 5;
    } catch (const std::exception&) {
      return false;
    }
  };
  ASSERT_TRUE(runUntil(uploaded));
  EXPECT_THROW(service_->model().entry(drive_, "/Other/picked/a.txt"), std::exception);
}

}  // namespace
}  // namespace varnex
