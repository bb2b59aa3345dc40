// The browser's listings over the real model and the service double: the newest listing wins
// and a superseded one is cancelled, vanished folders walk up, a sign-out during a listing leaves
// no spinner, and rootURL's waits on the manual clock through the stand-in mount.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <system_error>

#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/saved/SavedChangesStore.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"

namespace varnex {
namespace {

using kessa::FileEntry;
using kessa::KessaFailure;
using kessa::testing::Fault;
using kessa::testing::FaultGate;
using kessa::testing::FaultPlan;

// Drives the browser's listing and opening over the fixture's service double, with replies held at
// a gate or failed so that they arrive at a chosen moment. A test puts folders into the service's
// model, selects the drive, settles, then acts and reads browser_->state. runUntil waits for one
// condition while a reply is still held; settle comes after the gate is opened and lets the rest
// finish, so a late reply has had its chance to do harm before the state is checked. The waits of
// rootURL run on a manual clock, so they are counted and not slept through.
std::vector<std::string> paths(const std::vector<FileEntry>& entries) {
  std::vector<std::string> out;
  for (const FileEntry& entry : entries) out.push_back(entry.path);
  return out;
}

// rootURL of `drive` into `root` or `failure`; `ended` once it returned.
MainTask rootInto(DriveBrowser& browser, std::string drive, std::filesystem::path& root,
                  std::optional<KessaFailure>& failure, bool& ended) {
  // root, failure and ended are references into the caller, so its locals must outlive this task.
  // A KessaFailure is copied out for the caller to inspect; another kind of exception is not
  // caught here and leaves ended false.
  try {
    auto wait = join(browser.rootURL(drive, root));
    co_await wait;
  } catch (const KessaFailure& refused) {
    failure = refused;
  }
  // Stands after the try so that success and refusal both end the caller's loop.
  ended = true;
}

class DriveBrowserLoadTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    // A skip in the base's SetUp returns from that function alone, so without this check open
    // would run on a fixture that was not set up.
    if (IsSkipped()) return;
    open();
  }
  // The entry is fetched with entryAt after the folder is added, so tests open what the service
  // reports and not one made up by hand.
  FileEntry folder(const std::string& path) {
    service_->model().addFolder(drive_, path);
    return entryAt(drive_, path);
  }
  void show(const std::string& path) {
    browser_->state.directory.set(path);
    finish(browser_->load(true, true));
  }
};

TEST_F(DriveBrowserLoadTest, TheNewestListingWinsAndTheOlderIsCancelled) {
  const FileEntry a = folder("/a");
  const FileEntry b = folder("/b");
  service_->model().addFile(drive_, "/a/in-a.txt", kessa::bytesOf("a"));
  service_->model().addFile(drive_, "/b/in-b.txt", kessa::bytesOf("b"));
  browser_->selectDrive(model_->catalog.drives.get()[0]);
  ASSERT_TRUE(settle());

  // Notes the files at the moment the spinner changes. That checks the order too: the new list
  // must be in place before the spinner goes off.
  std::vector<std::pair<bool, std::vector<std::string>>> loading;
  Subscription watch = browser_->state.loading.subscribe(
      [&](bool now) { loading.emplace_back(now, paths(browser_->state.files.get())); });
  const auto gateA = std::make_shared<FaultGate>();
  // Holds one list call, the one for /a; the call for /b passes.
  service_->inject(FaultPlan::procedure("list"), Fault::heldAt(gateA));
  browser_->open(a);
  // /a's request must have reached the gate before /b is opened, or the fault could catch /b's
  // request instead.
  ASSERT_TRUE(runUntil([&] { return gateA->waiting() == 1; }));
  browser_->open(b);
  // /b ends while /a is still held, so the newer listing does not wait for the older one.
  ASSERT_TRUE(runUntil([&] { return !browser_->state.loading.get(); }));
  EXPECT_EQ(paths(browser_->state.files.get()), std::vector<std::string>{"/b/in-b.txt"});
  // Lets the superseded reply go. The checks after it show that it changes neither the folder nor
  // the files.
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
  browser_->selectDrive(model_->catalog.drives.get()[0]);
  ASSERT_TRUE(settle());
  show("/a/b/c");
  ASSERT_EQ(browser_->state.directory.get(), "/a/b/c");

  // /a/b/c goes with its parent, so the walk passes two missing folders, /a/b/c and /a/b, before
  // it finds /a.
  removeAtService(drive_, "/a/b");
  // Set beforehand so that the later check means something: a walk that ends in a listing clears
  // an old error and shows none for the folders it passed.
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
    // Turning the pinned view on starts a listing of its own. It has to end here, or it would use
    // up the 404 injected next.
    ASSERT_TRUE(settle());
    // The same status that made the browser walk up above. The root has no parent to go to, and
    // the pinned view lists the whole drive, so there a 404 says nothing about /a.
    service_->inject(FaultPlan::procedure("list"), Fault::error(404, "The folder does not exist."));
    finish(browser_->load(false, false));
    EXPECT_EQ(browser_->state.error.get(), "The folder does not exist.");
    EXPECT_EQ(browser_->state.directory.get(), pinned ? "/a" : "/");
    EXPECT_FALSE(browser_->state.loading.get());
  }
}

TEST_F(DriveBrowserLoadTest, A503OfTheCachedStepShowsNothingAndTheFreshStepFollows) {
  // The connection mounted the first drive; its journal has no browsable namespace yet.
  ASSERT_TRUE(model_->catalog.mountPath(drive_));
  // Opened and closed at once: the journal then exists on disk without a namespace to browse, and
  // no writer is left open when the browser reads it.
  kessa::MutationJournal::openWriter(
      support_ / "Mounts" / drive_ / kessa::SavedChangesStore::kJournalFolderName,
      model_->session.client.get()->journalIdentity(drive_), drive_,
      kessa::MutationJournal::kDriveQuotas)
      ->close();
  // Both callbacks append to events under this lock, since a mounted read need not come on the
  // thread that publishes the error.
  std::mutex mutex;
  std::vector<std::string> events;
  onMountedRead = [&](const std::filesystem::path&) {
    std::lock_guard lock(mutex);
    events.push_back("mounted read");
  };
  Subscription watch = browser_->state.error.subscribe([&](const std::optional<std::string>& text) {
    std::lock_guard lock(mutex);
    events.push_back(text.value_or("none"));
  });
  // The hook and the subscription are in place before this, because selecting the drive starts the
  // listing they watch.
  browser_->selectDrive(model_->catalog.drives.get()[0]);
  ASSERT_TRUE(settle());
  // Only the fresh step reads through the mount; only its failure shows.
  EXPECT_EQ(events,
            (std::vector<std::string>{"mounted read", kessa::MutationJournal::kNoFileSystemYet}));
  EXPECT_FALSE(browser_->state.loading.get());
}

TEST_F(DriveBrowserLoadTest, WhatStartsAListing) {
  service_->model().addFile(drive_, "/top.txt", kessa::bytesOf("t"));
  browser_->selectDrive(model_->catalog.drives.get()[0]);
  ASSERT_TRUE(settle());
  // Settles, counts and clears the log, so a count covers just what happened since the previous
  // one.
  const auto listings = [&] {
    EXPECT_TRUE(settle());
    const std::size_t count = service_->log().calls("list").size();
    service_->clearLog();
    return count;
  };
  // Throws away the listing that selecting the drive caused.
  listings();
  model_->catalog.localContentRevision.set({{drive_, 1}});
  EXPECT_EQ(listings(), 1u);
  model_->catalog.contentRevision.set({{drive_, 1}});
  EXPECT_EQ(listings(), 1u);
  // This drive's counter stays at 1 while the map around it changes, so the browser has to compare
  // its own drive's value and not the whole map.
  model_->catalog.contentRevision.set({{drive_, 1}, {driveIds_[1], 7}});
  EXPECT_EQ(listings(), 0u) << "another drive's counter";
  browser_->applicationBecameActive();
  EXPECT_EQ(listings(), 1u);
  browser_->historyClosed();
  EXPECT_EQ(listings(), 1u);
  browser_->shown();
  EXPECT_TRUE(runUntil([&] { return !browser_->state.loading.get(); }));
  browser_->removed();
  service_->clearLog();
  // The pinned view lists the whole drive.
  browser_->state.pinnedOnly.set(true);
  ASSERT_TRUE(settle());
  const auto calls = service_->log().calls("list");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].json().value("query", ""), "/");

  // Another drive: its root, the selection cleared, the pinned view off.
  browser_->state.directory.set("/somewhere");
  // The folder, the selection and the pinned view are all away from their defaults by now, so the
  // resets below can be told from values that were never touched.
  browser_->state.selection.set(BrowserSelection{{"/top.txt"}, "/top.txt"});
  model_->catalog.selectedDrive.set(driveIds_[1]);
  // Read before settling: the resets happen as the selected drive changes and do not wait for the
  // new listing.
  EXPECT_EQ(browser_->state.directory.get(), "/");
  EXPECT_EQ(browser_->state.selection.get(), BrowserSelection{});
  EXPECT_FALSE(browser_->state.pinnedOnly.get());
  ASSERT_TRUE(settle());
  // Nothing was added to the second drive, so an entry left here would be from the first.
  EXPECT_TRUE(browser_->state.files.get().empty());
}

TEST_F(DriveBrowserLoadTest, OpeningEntersFoldersAndOpensFilesThroughTheMount) {
  const FileEntry docs = folder("/Docs");
  service_->model().addFile(drive_, "/Docs/in.txt", kessa::bytesOf("i"));
  service_->model().addFile(drive_, "/note.txt", kessa::bytesOf("n"));
  browser_->selectDrive(model_->catalog.drives.get()[0]);
  ASSERT_TRUE(settle());
  // A folder and a file together: the file goes to the desktop by its path under the mount point,
  // and the folder becomes the one on show, which also clears the selection.
  browser_->state.selection.set(BrowserSelection{{"/Docs", "/note.txt"}, "/note.txt"});
  browser_->openSelected();
  EXPECT_EQ(desktop_.calls,
            std::vector<std::string>{"open " + (pointOf(drive_) / "note.txt").string()});
  EXPECT_EQ(browser_->state.directory.get(), "/Docs");
  EXPECT_EQ(browser_->state.selection.get(), BrowserSelection{});
  ASSERT_TRUE(settle());
  EXPECT_EQ(paths(browser_->state.files.get()), std::vector<std::string>{"/Docs/in.txt"});
  // Opening a file changes nothing in the browser.
  browser_->open(entryAt(drive_, "/Docs/in.txt"));
  EXPECT_EQ(browser_->state.directory.get(), "/Docs");
  EXPECT_EQ(desktop_.calls.size(), 2u);
}

TEST(DriveBrowserFailures, WhatMeansTheFolderIsGone) {
  // The parameter is auto so that the exception keeps its own type inside the pointer; a common
  // base would slice it and lose the status or the error code.
  const auto gone = [](auto failure) {
    return DriveBrowser::directoryIsGone(std::make_exception_ptr(failure));
  };
  EXPECT_TRUE(gone(KessaFailure(404, "The folder does not exist.")));
  EXPECT_TRUE(gone(std::system_error(ENOENT, std::generic_category(), "x")));
  EXPECT_TRUE(gone(
      std::filesystem::filesystem_error("x", std::make_error_code(std::errc::not_a_directory))));
  // A refusal, 403 or EACCES, means that the folder is still there, so it must not send the user
  // up to the parent. The last case shows that the type and code decide, not the wording of the
  // message.
  EXPECT_FALSE(gone(KessaFailure(403, "No.")));
  EXPECT_FALSE(gone(std::system_error(EACCES, std::generic_category(), "x")));
  EXPECT_FALSE(gone(std::runtime_error("no such file")));
  // The text is the system's message alone, without the "/a/b" that what() would put before it.
  EXPECT_EQ(DriveBrowser::description(
                std::make_exception_ptr(std::system_error(EIO, std::generic_category(), "/a/b"))),
            std::strerror(EIO));
}

TEST_F(DriveBrowserLoadTest, ASignOutDuringAHeldListingLeavesNoSpinner) {
  browser_->selectDrive(model_->catalog.drives.get()[0]);
  ASSERT_TRUE(settle());
  const auto gate = std::make_shared<FaultGate>();
  service_->inject(FaultPlan::procedure("list"), Fault::heldAt(gate));
  browser_->open(folder("/held"));
  // Makes sure that the listing is under way, so that the sign-out meets a request in flight.
  ASSERT_TRUE(runUntil([&] { return gate->waiting() == 1; }));
  ASSERT_TRUE(browser_->state.loading.get());

  // What signing out leaves behind: no connection, no selected drive.
  model_->session.client.set(nullptr);
  model_->catalog.selectedDrive.set("");
  // The gate is still closed here, so the spinner has to go off without the held reply.
  ASSERT_TRUE(runUntil([&] { return !browser_->state.loading.get(); }));
  // The late reply must then bring back neither files nor an error.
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
    // The first case mounts the first drive; the other two share the second, which never gets
    // mounted.
    const std::string drive = index == 0 ? driveIds_[0] : driveIds_[1];
    // An error left by the previous case could otherwise be taken for this one's failure.
    model_->surfaces.error.set(std::nullopt);
    if (test.mountedBefore) {
      model_->mountDrive(drive, std::nullopt, false, false);
      ASSERT_TRUE(model_->catalog.mountPath(drive));
    } else {
      mountsAtOnce = false;
    }
    testing::StandInMount* const before = standIn_;
    std::filesystem::path root;
    std::optional<KessaFailure> failure;
    bool ended = false;
    MainTask watcher = rootInto(*browser_, drive, root, failure, ended);
    watcher.start(executor_, *workers_);
    // Runs rootURL up to its first wait. With the drive already mounted it ends here, and the loop
    // below counts 0.
    executor_.runUntilIdle();
    int waits = 0;
    // The limit is twice the longest expected count, 100, so a rootURL that never gives up fails
    // the check on ended and does not hang the test.
    while (!ended && waits < 200) {
      // After three waits the mount is marked failed and the error set, both before the clock
      // moves. The fourth advance lets rootURL see them, hence 4 waits for a failure after the
      // third.
      if (waits == test.failAfterWaits) {
        standIn_->fail("stopped");
        model_->catalog.mountStates.set({{drive, ModelCatalog::kMountFailed}});
        model_->surfaces.error.set(test.modelError);
      }
      ++waits;
      // Moves the clock by exactly one wait, so the turns of this loop equal the waits of rootURL.
      executor_.advance(DriveBrowser::kMountWait);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(waits, test.expectedWaits);
    if (test.expectedFailure) {
      ASSERT_TRUE(failure);
      // The failure is raised on this side: it carries a 503 but is not marked as remote.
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
