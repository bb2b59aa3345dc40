// The browser's listings over the real model and the service double: the newest listing wins
// and a superseded one is cancelled, vanished folders walk up, a sign-out during a listing leaves
// no spinner, and rootURL's waits on the manual clock through the stand-in mount.
#include <gtest/gtest.h>

#include "tests/VarnexKessa/browser/BrowserFixture.h"

namespace varnex {
namespace {

using kessa::FileEntry;
using kessa::KessaFailure;
using kessa::testing::Fault;
using kessa::testing::FaultGate;
using kessa::testing::FaultPlan;

std::vector<std::string> paths(const std::vector<FileEntry>& entries) {
  std::vector<std::string> out;
  for (const FileEntry& entry : entries) out.push_back(entry.path);
  return out;
}

// rootURL of `drive` into `root` or `failure`; `ended` once it returned.
MainTask rootInto(DriveBrowser& browser, std::string drive, std::filesystem::path& root,
                  std::optional<KessaFailure>& failure, bool& ended) {
  try {
    auto wait = join(browser.rootURL(drive, root));
    co_await wait;
  } catch (const KessaFailure& refused) {
    failure = refused;
  }
  ended = true;
}

class DriveBrowserLoadTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    if (IsSkipped()) return;
    drive_ = driveIds_[0];
    open();
  }
  FileEntry folder(const std::string& path) {
    service_->model().addFolder(drive_, path);
    return entryAt(drive_, path);
  }
  void show(const std::string& path) {
    browser_->state.directory.set(path);
    finish(browser_->load(true, true));
  }

  std::string drive_;
};

TEST_F(DriveBrowserLoadTest, TheNewestListingWinsAndTheOlderIsCancelled) {
  const FileEntry a = folder("/a");
  const FileEntry b = folder("/b");
  service_->model().addFile(drive_, "/a/in-a.txt", kessa::bytesOf("a"));
  service_->model().addFile(drive_, "/b/in-b.txt", kessa::bytesOf("b"));
  browser_->selectDrive(model_->drives.get()[0]);
  ASSERT_TRUE(settle());

  std::vector<std::pair<bool, std::vector<std::string>>> loading;
  Subscription watch = browser_->state.loading.subscribe(
      [&](bool now) { loading.emplace_back(now, paths(browser_->state.files.get())); });
  const auto gateA = std::make_shared<FaultGate>();
  service_->inject(FaultPlan::procedure("list"), Fault::heldAt(gateA));
  browser_->open(a);
  ASSERT_TRUE(runUntil([&] { return gateA->waiting() == 1; }));
  browser_->open(b);
  ASSERT_TRUE(runUntil([&] { return !browser_->state.loading.get(); }));
  EXPECT_EQ(paths(browser_->state.files.get()), std::vector<std::string>{"/b/in-b.txt"});
  gateA->open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(browser_->state.directory.get(), "/b");
  EXPECT_EQ(paths(browser_->state.files.get()), std::vector<std::string>{"/b/in-b.txt"});
  // One spinner, turned off by /b's listing as it ended.
  ASSERT_EQ(loading.size(), 2u);
  EXPECT_TRUE(loading[0].first);
  EXPECT_FALSE(loading[1].first);
  EXPECT_EQ(loading[1].second, std::vector<std::string>{"/b/in-b.txt"});
}

TEST_F(DriveBrowserLoadTest, AVanishedFolderWalksUpToTheFirstThatIsThere) {
  folder("/a");
  folder("/a/b");
  folder("/a/b/c");
  service_->model().addFile(drive_, "/a/kept.txt", kessa::bytesOf("k"));
  browser_->selectDrive(model_->drives.get()[0]);
  ASSERT_TRUE(settle());
  show("/a/b/c");
  ASSERT_EQ(browser_->state.directory.get(), "/a/b/c");

  removeAtService(drive_, "/a/b");
  browser_->state.error.set("an older failure");
  finish(browser_->load(false, true));
  EXPECT_EQ(browser_->state.directory.get(), "/a");
  EXPECT_EQ(paths(browser_->state.files.get()), std::vector<std::string>{"/a/kept.txt"});
  EXPECT_EQ(browser_->state.error.get(), std::nullopt);
  EXPECT_FALSE(browser_->state.loading.get());

  // At the root, and in the pinned view, the failure shows and the folder stays.
  for (const bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "pinned view" : "root");
    browser_->state.directory.set(pinned ? "/a" : "/");
    browser_->state.pinnedOnly.set(pinned);
    ASSERT_TRUE(settle());
    service_->inject(FaultPlan::procedure("list"), Fault::error(404, "The folder does not exist."));
    finish(browser_->load(false, false));
    EXPECT_EQ(browser_->state.error.get(), "The folder does not exist.");
    EXPECT_EQ(browser_->state.directory.get(), pinned ? "/a" : "/");
    EXPECT_FALSE(browser_->state.loading.get());
  }
}

TEST_F(DriveBrowserLoadTest, ASignOutDuringAHeldListingLeavesNoSpinner) {
  browser_->selectDrive(model_->drives.get()[0]);
  ASSERT_TRUE(settle());
  const auto gate = std::make_shared<FaultGate>();
  service_->inject(FaultPlan::procedure("list"), Fault::heldAt(gate));
  browser_->open(folder("/held"));
  ASSERT_TRUE(runUntil([&] { return gate->waiting() == 1; }));
  ASSERT_TRUE(browser_->state.loading.get());

  // What signing out leaves behind: no connection, no selected drive.
  model_->client.set(nullptr);
  model_->selectedDrive.set("");
  ASSERT_TRUE(runUntil([&] { return !browser_->state.loading.get(); }));
  gate->open();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(browser_->state.loading.get());
  EXPECT_TRUE(browser_->state.files.get().empty());
  EXPECT_EQ(browser_->state.error.get(), std::nullopt);
}

TEST_F(DriveBrowserLoadTest, RootURLWaitsOnTheClockForTheMount) {
  struct Case {
    const char* what;
    bool mountedBefore;
    int failAfterWaits;  // -1: never fails
    std::optional<std::string> modelError;
    int expectedWaits;
    std::optional<std::string> expectedFailure;
  };
  const std::vector<Case> cases = {
      {"mounted already", true, -1, std::nullopt, 0, std::nullopt},
      {"fails after the third wait", false, 3, "The helper stopped.", 4, "The helper stopped."},
      {"never mounts", false, -1, std::nullopt, 100, DriveBrowser::kCouldNotMount},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& test = cases[index];
    SCOPED_TRACE(test.what);
    const std::string drive = index == 0 ? driveIds_[0] : driveIds_[1];
    model_->error.set(std::nullopt);
    if (test.mountedBefore) {
      model_->mountDrive(drive, std::nullopt, false, false);
      ASSERT_TRUE(model_->mountPath(drive));
    } else {
      mountsAtOnce = false;
    }
    testing::StandInMount* const before = standIn_;
    std::filesystem::path root;
    std::optional<KessaFailure> failure;
    bool ended = false;
    MainTask watcher = rootInto(*browser_, drive, root, failure, ended);
    watcher.start(executor_, *workers_);
    executor_.runUntilIdle();
    int waits = 0;
    while (!ended && waits < 200) {
      if (waits == test.failAfterWaits) {
        standIn_->fail("stopped");
        model_->mountStates.set({{drive, KessaModel::kMountFailed}});
        model_->error.set(test.modelError);
      }
      ++waits;
      executor_.advance(DriveBrowser::kMountWait);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(waits, test.expectedWaits);
    if (test.expectedFailure) {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->status(), 503);
      EXPECT_EQ(failure->message(), *test.expectedFailure);
      EXPECT_FALSE(failure->remote());
    } else {
      EXPECT_FALSE(failure);
      EXPECT_EQ(root, pointOf(drive));
      EXPECT_EQ(standIn_, before) << "no second mount";
      EXPECT_EQ(standIn_->starts, 1);
    }
  }
  // No drive: at once.
  std::filesystem::path root;
  EXPECT_THROW(finish(browser_->rootURL("", root)), KessaFailure);
}

}  // namespace
}  // namespace varnex
