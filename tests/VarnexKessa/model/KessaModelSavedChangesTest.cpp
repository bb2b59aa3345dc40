// Saved changes and file history over the service double, the real mounts and the drives' real
// journals: a write the service refused with 409 stays blocked; keep-both recovers it with the
// drive taken down and mounted again (even when it was not mounted), and refuses with its one
// text while anything else runs; a retry of an unmounted drive writes the request and mounts the
// drive, whose host then uploads the change; uploaded versions are listed and restored, and the
// restores refuse with 409, 422, 412 and 401 (the client replaced while the history was read).
#include <gtest/gtest.h>

#include <fstream>

#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/support/Eventually.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::KessaFailure;
using kessa::testing::Fault;
using kessa::testing::FaultPlan;

// These tests drive a KessaModel that is made anew for each one, with the first drive mounted and
// one known file on the service. A typical test leaves a write blocked in the drive's journal,
// sometimes ejects the drive, starts one of the model's tasks and then compares the model's state
// with the service's contents, its request log and the files under the support folder. Tasks
// expected to fail go through a helper that turns the outcome into a status and message pair, so a
// refusal is checked by both. Mounts and uploads finish outside the task itself, so the tests wait
// for them separately.
class KessaModelSavedChangesTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the lines
    // below would run on a fixture that was never fully set up.
    if (IsSkipped()) return;
    drive_ = driveIds_[0];
    // Kept as the file stood before any local write, so its head and size describe the cloud
    // version in the tests that write over it.
    cloud_ = kessa::FileEntry::fromJson(
        service_->model().addFile(drive_, "/a.txt", kessa::bytesOf("cloud bytes")));
    model_ = makeModel();
    connect(*model_);
    tick(*model_);
    ASSERT_TRUE(model_->catalog.isMounted(drive_));
  }
  void TearDown() override { model_.reset(); }

  kessa::Uuid blockedWrite() { return ModelFixture::blockedWrite(*model_, drive_, "a.txt"); }
  void eject() {
    confirm_.answer = true;  // "Eject and keep changes"
    model_->eject(drive_);
    ASSERT_TRUE(runUntil([&] { return !model_->catalog.mounts().contains(drive_); }));
    // The drive can leave the mounts while callbacks are still queued. Running them here keeps
    // them from landing in the middle of the test's next step.
    executor_.runUntilIdle();
  }
  // What `task` throws, as status and message.
  std::pair<std::int64_t, std::string> failureOf(MainTask task) {
    task.start(executor_, *workers_);
    EXPECT_TRUE(runUntil([&] { return task.done(); }));
    // Success comes back as status 0 and an exception of another type as -1, so a caller that only
    // needs some failure can compare the first value with 0.
    try {
      if (task.failure()) std::rethrow_exception(task.failure());
    } catch (const KessaFailure& failure) {
      return {failure.status(), failure.message()};
    } catch (const std::exception& failure) {
      return {-1, failure.what()};
    }
    return {0, "succeeded"};
  }
  // Starts `task` and, on the executor right after its first step, replaces the model's client.
  std::pair<std::int64_t, std::string> failureWithClientReplaced(MainTask task) {
    task.start(executor_, *workers_);
    // Posted after the start, so the task has already begun under the old client. The new one has
    // the same endpoint and token, so a refusal cannot come from the service rejecting the
    // sign-in.
    executor_.post([this] {
      model_->session.client.set(std::make_shared<kessa::KessaClient>(
          endpoint(), kToken, std::nullopt, std::nullopt, std::nullopt));
    });
    return failureOf(std::move(task));
  }

  std::string drive_;
  kessa::FileEntry cloud_;
  std::unique_ptr<KessaModel> model_;
};

TEST_F(KessaModelSavedChangesTest, KeepBothRecoversAnUnmountedDriveAndMountsItAgain) {
  const kessa::Uuid blocked = blockedWrite();
  eject();
  std::vector<std::string> states;
  std::vector<bool> recovering;
  // Both watchers must be in place before the recovery starts, or its first changes would be
  // missed. A map without this drive adds nothing to the list.
  Subscription watchStates =
      model_->catalog.mountStates.subscribe([&](const std::map<std::string, std::string>& all) {
        if (const auto found = all.find(drive_); found != all.end()) {
          states.push_back(found->second);
        }
      });
  // Records true only if busy was already set when the flag went up; a flag raised before busy
  // would record false. With the fall at the end, the right order gives exactly true, false.
  Subscription watchFlag = model_->saved.recoveringSavedChanges.subscribe(
      [&](bool value) { recovering.push_back(value && model_->surfaces.busy.get()); });

  kessa::RecoveredConflict recovered;
  await(model_->keepBothSavedChanges(drive_, blocked, recovered));
  ASSERT_EQ(recovered.files.size(), 1u);
  EXPECT_NE(recovered.file().path, "/a.txt");
  EXPECT_EQ(recovered.archive.parent_path(), support_ / "Recovered Changes" / drive_);
  EXPECT_TRUE(fs::exists(recovered.archive / "recovery.json"));
  EXPECT_EQ(model_->surfaces.status.get(), "Local copy queued for upload");
  EXPECT_EQ(recovering, (std::vector<bool>{true, false}));
  EXPECT_FALSE(model_->surfaces.busy.get());
  EXPECT_EQ(states.front(), KessaModel::kRecovering);
  // The task ends once the mount has begun, not when it is finished, so this is checked before
  // waitForMounts moves the state on.
  EXPECT_EQ(states.back(), ModelCatalog::kMounting);
  // Mounted again though it was not mounted before; the copy then uploads beside the cloud file.
  waitForMounts(*model_);
  tick(*model_);
  EXPECT_TRUE(model_->catalog.isMounted(drive_));
  // The lookup throws until the path exists, which counts as not yet, so the polling goes on until
  // the copy has been uploaded.
  ASSERT_TRUE(kessa::testing::eventually(
      [&] {
        try {
          service_->model().entry(drive_, recovered.file().path);
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      60));
}

TEST_F(KessaModelSavedChangesTest, AFailedKeepBothMountsTheDriveAgainOnlyWhenItWasMounted) {
  kessa::RecoveredConflict unused;
  // No such blocked change: the recovery fails after the drive was taken down.
  EXPECT_NE(failureOf(model_->keepBothSavedChanges(drive_, kessa::Uuid::random(), unused)).first,
            0);
  // The drive is back among the mounts as soon as the task has failed, but it counts as mounted
  // only after the wait below.
  ASSERT_TRUE(model_->catalog.mounts().contains(drive_));
  waitForMounts(*model_);
  tick(*model_);
  EXPECT_TRUE(model_->catalog.isMounted(drive_));
  EXPECT_FALSE(model_->saved.recoveringSavedChanges.get());
  EXPECT_FALSE(model_->surfaces.busy.get());

  eject();
  EXPECT_NE(failureOf(model_->keepBothSavedChanges(drive_, kessa::Uuid::random(), unused)).first,
            0);
  EXPECT_FALSE(model_->catalog.mounts().contains(drive_));
  // Not left looking as if the recovery still ran.
  EXPECT_EQ(model_->catalog.mountStatus(drive_), ModelCatalog::kNotMounted);
  // Neither failure wrote to the output argument, so a caller never sees a half-filled recovery.
  EXPECT_EQ(unused, kessa::RecoveredConflict{});
}

TEST_F(KessaModelSavedChangesTest, KeepBothRefusesWhileAnythingElseRunsOrTheDriveMounts) {
  const kessa::Uuid any = kessa::Uuid::random();
  kessa::RecoveredConflict unused;
  const std::pair<std::int64_t, std::string> refused{KessaFailure::kConflict,
                                                     KessaModel::kRecoverWhileBusy};
  // The id belongs to no saved change, so the expected text must come from the guard and not from
  // a failed lookup. The drive must also still be among the mounts, since a refusal may not take
  // it down.
  const auto expectRefused = [&](const char* why) {
    SCOPED_TRACE(why);
    EXPECT_EQ(failureOf(model_->keepBothSavedChanges(drive_, any, unused)), refused);
    EXPECT_FALSE(model_->saved.recoveringSavedChanges.get());
    EXPECT_TRUE(model_->catalog.mounts().contains(drive_));
  };
  // Each condition is set by hand and cleared before the next, so every refusal has a single
  // cause.
  model_->surfaces.busy.set(true);
  expectRefused("another operation");
  model_->surfaces.busy.set(false);
  model_->transfers.choosingDownload.set(true);
  expectRefused("a save panel");
  model_->transfers.choosingDownload.set(false);
  model_->transfers.fileExport.set(FileExportState{"job", "Report", 1, 0, false});
  expectRefused("a download");
  model_->transfers.fileExport.set(std::nullopt);
  model_->transfers.activeTransfers.set(2);
  expectRefused("imports");
  model_->transfers.activeTransfers.set(0);
  model_->session.closingConnection = true;
  expectRefused("the connection closing");
  model_->session.closingConnection = false;

  eject();
  model_->mountDrive(drive_, std::nullopt, false, false);
  // Holds only because the executor has not run since mountDrive; a wait before this line could
  // let the mount finish and leave nothing to refuse.
  ASSERT_TRUE(model_->catalog.mounts().at(drive_)->mounting());
  expectRefused("the drive mounting");
  // Lets the mount finish, so it is not still under way when TearDown drops the model.
  waitForMounts(*model_);
}

TEST_F(KessaModelSavedChangesTest, ARetryOfAnUnmountedDriveMountsItAndTheHostUploadsTheChange) {
  const kessa::Uuid blocked = blockedWrite();
  eject();
  model_->session.closingConnection = true;
  EXPECT_EQ(failureOf(model_->retrySavedChanges(drive_, blocked)),
            (std::pair<std::int64_t, std::string>{KessaFailure::kConflict,
                                                  KessaModel::kRetryWhileClosing}));
  model_->session.closingConnection = false;
  // The refusal came before the retry request was written, so no request is left behind for a
  // later mount to find.
  EXPECT_FALSE(fs::exists(support_ / "Mounts" / drive_ / "write-journal" / "retry.json"));

  await(model_->retrySavedChanges(drive_, blocked));
  ASSERT_TRUE(model_->catalog.mounts().contains(drive_));
  waitForMounts(*model_);
  ASSERT_TRUE(kessa::testing::eventually(
      [&] {
        // The saved changes are a snapshot, so each poll has to read them again before asking
        // whether any remain.
        await(model_->refreshSavedChanges());
        return !model_->saved.hasSavedChanges();
      },
      60));
  // The read is by inode, which shows that the upload went into the original file and not into a
  // copy beside it. The 64 bytes asked for are more than the file holds, and only its 11 bytes
  // come back.
  const kessa::Bytes uploaded = service_->model().readContent(
      {{"drive", drive_}, {"inode", cloud_.inode}, {"offset", "0"}, {"length", "64"}});
  EXPECT_EQ(std::string(uploaded.begin(), uploaded.end()), "LOCAL bytes");
}

TEST_F(KessaModelSavedChangesTest, UploadedVersionsAreListedAndRestoredOnTheService) {
  const kessa::FileEntry other = kessa::FileEntry::fromJson(
      service_->model().addFile(driveIds_[1], "/b.txt", kessa::bytesOf("first")));
  // SECOND is six bytes and replaces all five of the earlier text. The later restore must
  // therefore also shorten the file, or a trailing D would remain.
  service_->model().writeContent(
      {{"drive", driveIds_[1]}, {"path", "/b.txt"}, {"expected", *other.head}, {"offset", "0"}},
      kessa::bytesOf("SECOND"));
  const kessa::FileEntry current =
      kessa::FileEntry::fromJson(service_->model().entry(driveIds_[1], "/b.txt"));

  kessa::LocalFileHistory history;
  await(model_->fileHistory(current, std::nullopt, history));
  std::vector<kessa::UploadedFileHistory> pages;
  await(model_->uploadedFileHistories(history, pages));
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_GE(pages[0].versions().size(), 2u);
  // The oldest version is last in the list: its id is the head the file had before the second
  // write.
  const kessa::FileVersion first = pages[0].versions().back();
  EXPECT_EQ(first.id, *other.head);

  // Only the drive differs from the real entry, and the empty log afterwards shows that the
  // mismatch was caught before any request was sent.
  kessa::FileEntry elsewhere = current;
  elsewhere.drive = drive_;
  EXPECT_EQ(
      failureOf(model_->restoreUploadedVersion(first, elsewhere, current)),
      (std::pair<std::int64_t, std::string>{KessaFailure::kInvalidData, KessaModel::kOtherDrive}));
  EXPECT_TRUE(service_->log().calls("restore").empty());

  await(model_->restoreUploadedVersion(first, current, current));
  ASSERT_EQ(service_->log().calls("restore").size(), 1u);
  // The expected field carries the head of the entry being replaced, not the id of the version
  // being restored.
  EXPECT_EQ(service_->log().calls("restore")[0].json(), (kessa::Json{{"action", "restore"},
                                                                     {"drive", driveIds_[1]},
                                                                     {"path", "/b.txt"},
                                                                     {"version", first.id},
                                                                     {"expected", *current.head}}));
  const kessa::Bytes restored = service_->model().readContent(
      {{"drive", driveIds_[1]}, {"inode", current.inode}, {"offset", "0"}, {"length", "64"}});
  EXPECT_EQ(std::string(restored.begin(), restored.end()), "first");

  // The client replaced while the history was read: nothing is delivered or sent.
  const std::pair<std::int64_t, std::string> changed{KessaFailure::kNotSignedIn,
                                                     KessaModel::kAccountChanged};
  EXPECT_EQ(failureWithClientReplaced(model_->uploadedFileHistories(history, pages)), changed);
  EXPECT_EQ(failureWithClientReplaced(model_->restoreUploadedVersion(first, current, current)),
            changed);
  // Still the one restore from before, so the call whose client was replaced sent nothing.
  EXPECT_EQ(service_->log().calls("restore").size(), 1u);
  // With no client at all, each action refuses with its own sign-in text instead of the one for a
  // changed account.
  model_->session.client.set(nullptr);
  EXPECT_EQ(failureOf(model_->restoreUploadedVersion(first, current, current)),
            (std::pair<std::int64_t, std::string>{KessaFailure::kNotSignedIn,
                                                  KessaModel::kSignInToRestore}));
  EXPECT_EQ(failureOf(model_->fileHistory(current, std::nullopt, history)),
            (std::pair<std::int64_t, std::string>{KessaFailure::kNotSignedIn,
                                                  KessaModel::kSignInForHistory}));
}

TEST_F(KessaModelSavedChangesTest, RestoresRefuseAFileWithLocalChangesOrOneThatChanged) {
  blockedWrite();
  kessa::LocalFileHistory history;
  await(model_->fileHistory(cloud_, std::nullopt, history));
  ASSERT_TRUE(history.hasPendingChanges);
  // Built from the file's real cloud head, so the refusal is due to the pending local write and
  // not to an unknown version.
  const kessa::FileVersion version{*cloud_.head, cloud_.size, cloud_.modified, "write"};
  EXPECT_EQ(failureOf(model_->restoreUploadedVersion(version, cloud_, history.current)),
            (std::pair<std::int64_t, std::string>{KessaFailure::kConflict,
                                                  KessaModel::kPendingBeforeRestore}));

  // The entry the panel showed is older than the file now.
  kessa::FileEntry restored;
  EXPECT_EQ(
      failureOf(model_->restoreLocalVersion(history.current, cloud_, restored)),
      (std::pair<std::int64_t, std::string>{KessaFailure::kChanged, KessaModel::kFileChanged}));
  EXPECT_TRUE(service_->log().calls("restore").empty());
}

}  // namespace
}  // namespace varnex
