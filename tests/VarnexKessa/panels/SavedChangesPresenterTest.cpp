// The saved-changes and recoverable-files presenters over the real model, the service double and
// a mounted drive whose journal holds a change the double refused with 409: the status lines,
// the action row (keep-both only for 409 and 412, off while a download runs), one retry for two
// quick clicks, a keep-both through the model, the recovery copy (written off the main thread
// into a new private folder, revealed once) and the destinations it refuses, the recoverable
// files that follow the namespace generation alone, and another account's changes with their two
// ways out (that account's sign-in, or a recovery copy and a fresh start of the drive).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "KessaCore/journal/JournalInspector.h"
#include "VarnexKessa/panels/RecoverableFilesPresenter.h"
#include "VarnexKessa/panels/SavedChangesPresenter.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

// Fixes everything except the two inputs of the status line, so a case differs only by its blocked
// flag and its code. The id is new on each call; compare the results by text, not by id.
kessa::JournalInspection::Change change(bool blocked, std::optional<std::int64_t> code) {
  return {.id = kessa::Uuid::random(),
          .path = "/a.txt",
          .operation = "Save",
          .blocked = blocked,
          .errorCode = code,
          .retryAt = 0};
}

// The code counts only once a change is blocked: an unblocked change with 409 gets the same
// waiting line as one with no code. Among blocked changes, 401 and 403 share a line, 409 and 412
// share another, 501 has its own, and 500 or no code gives the general one.
TEST(SavedChangesTextTest, TheLineOfAChangeSaysWhyItWaits) {
  const struct {
    bool blocked;
    std::optional<std::int64_t> code;
    std::string line;
  } cases[] = {
      {false, std::nullopt, "Save \u00b7 waiting to upload"},
      {false, 409, "Save \u00b7 waiting to upload"},
      {true, 401, "This connection cannot upload. Your local changes are preserved."},
      {true, 403, "This connection cannot upload. Your local changes are preserved."},
      {true, 409,
       "The cloud version changed. Keep both versions to upload your local file with a new "
       "name."},
      {true, 412,
       "The cloud version changed. Keep both versions to upload your local file with a new "
       "name."},
      {true, 501, "The server needs an update before these changes can upload."},
      {true, 500, "Upload stopped. Your local changes are preserved."},
      {true, std::nullopt, "Upload stopped. Your local changes are preserved."},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(SavedChangesPresenter::detail(change(test.blocked, test.code)), test.line)
        << test.code.value_or(0);
  }
}

// Only a recovery of exactly one file is named, by the last part of its path: /docs/a.txt gives
// a.txt. Zero and three both take the counted form, so an empty list must not reach for a first
// file.
TEST(SavedChangesTextTest, TheKeepBothNoticeCountsAllButOneEntry) {
  kessa::FileEntry a;
  a.path = "/docs/a.txt";
  const struct {
    std::size_t files;
    std::string notice;
  } cases[] = {
      {0, "0 items queued with new names. Recovery copies are saved locally."},
      {1, "Queued as \u201ca.txt\u201d. Recovery copies are saved locally."},
      {3, "3 items queued with new names. Recovery copies are saved locally."},
  };
  for (const auto& test : cases) {
    kessa::RecoveredConflict recovered;
    recovered.files.assign(test.files, a);
    EXPECT_EQ(SavedChangesPresenter::keepBothNotice(recovered), test.notice);
  }
}

// Sets up a mounted drive with one refused write and a sheet over it. The sheet is built on the
// model, the chooser and the fixture's workers, so those have to outlive it.
class SavedChangesPresenterTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before the drive is used. TearDown still runs afterwards and copes, as resetting an empty
    // pointer does nothing.
    if (IsSkipped()) return;
    drive_ = driveIds_[0];
    service_->model().addFile(drive_, "/a.txt", kessa::bytesOf("cloud bytes"));
    model_ = makeModel();
    connect(*model_);
    tick(*model_);
    ASSERT_TRUE(model_->catalog.isMounted(drive_));
    // The id of the refused write is kept because the tests compare it with the section's first
    // blocked change and pass it to retry.
    blocked_ = blockedWrite(*model_, drive_, "a.txt");
    sheet_ = std::make_unique<SavedChangesPresenter>(
        *model_, executor_, *workers_, chooser_, desktop_,
        [this](const fs::path& directory, const fs::path& destination, const std::string& identity,
               const std::string& drive) {
          // Noted before the copy is written, so a set value means the writer was called at all,
          // even if it then threw. Tests read it only after settle(), when no work of the sheet is
          // running.
          copiedOn_ = std::this_thread::get_id();
          kessa::JournalInspector::saveRecoveryCopy(directory, destination, identity, drive);
        });
  }
  // The sheet goes first because it was built with a reference to the model.
  void TearDown() override {
    sheet_.reset();
    model_.reset();
  }
  // Returns a copy taken at the time of the call, so tests call it again after each change of
  // state. A missing section records a failure and yields an empty one, letting the test run on.
  SavedChangesPresenter::Section section() const {
    for (const SavedChangesPresenter::Section& found : sheet_->sections()) {
      if (found.id == drive_) return found;
    }
    ADD_FAILURE() << "no section";
    return {};
  }
  // Runs what is queued before looking at the flags, since they could all read idle while the work
  // has yet to start. The failed assertion inside ends only this helper, not the test that called
  // it.
  void settle() {
    executor_.runUntilIdle();
    ASSERT_TRUE(runUntil([&] {
      return sheet_->runningForTesting() == 0 && !model_->surfaces.busy.get() &&
             !model_->saved.recoveringSavedChanges.get();
    }));
  }
  // Throws when the drive has no entry, since there is no object a reference could then point to;
  // GoogleTest reports the exception as a failure of the test.
  const kessa::SavedDriveChanges& entry() const {
    for (const kessa::SavedDriveChanges& found : model_->saved.savedChanges.get()) {
      if (found.id == drive_) return found;
    }
    throw std::runtime_error("no saved changes");
  }
  // Finds recovery folders by the prefix of their name. The folder given must exist, or the
  // iterator throws; a symbolic link to a folder is followed, so its target is what gets listed.
  std::vector<fs::path> recoveryFolders(const fs::path& folder) const {
    std::vector<fs::path> found;
    for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
      if (item.path().filename().string().starts_with(
              SavedChangesPresenter::kRecoveryFolderPrefix)) {
        found.push_back(item.path());
      }
    }
    return found;
  }

  std::string drive_;
  std::unique_ptr<KessaModel> model_;
  kessa::Uuid blocked_ = kessa::Uuid::random();
  testing::FakeChooser chooser_;
  std::optional<std::thread::id> copiedOn_;
  std::unique_ptr<SavedChangesPresenter> sheet_;
};

TEST_F(SavedChangesPresenterTest, ABlockedChangeOffersRetryAndKeepBoth) {
  SavedChangesPresenter::Section shown = section();
  EXPECT_EQ(shown.name, driveNames_[drive_]);
  ASSERT_TRUE(shown.subtitle.has_value());
  // Only the two ends of the subtitle are fixed; the size between them is left open. The count
  // keeps the plural form even for one change.
  EXPECT_TRUE(shown.subtitle->starts_with("1 pending changes \u00b7 ")) << *shown.subtitle;
  EXPECT_TRUE(shown.subtitle->ends_with(" saved locally")) << *shown.subtitle;
  ASSERT_EQ(shown.blockedFirst, blocked_);
  ASSERT_EQ(shown.changes.size(), 1u);
  EXPECT_EQ(shown.changes[0].detail, SavedChangesPresenter::detail(change(true, 409)));
  EXPECT_TRUE(shown.retryEnabled);
  EXPECT_TRUE(shown.showsKeepBoth);
  EXPECT_TRUE(shown.keepBothEnabled);
  EXPECT_FALSE(shown.showsMount);  // mounted
  EXPECT_FALSE(shown.showingFirst.has_value());
  EXPECT_FALSE(sheet_->showsNoChanges());

  // A download is put in place by hand, with no real transfer behind it. It turns off keep-both
  // but leaves retry on.
  model_->transfers.fileExport.set(FileExportState{"job", "Other", 10, 0, false});
  EXPECT_FALSE(section().keepBothEnabled);
  EXPECT_TRUE(section().retryEnabled);
  model_->transfers.fileExport.set(std::nullopt);

  // Two quick clicks: the second finds the first running.
  sheet_->retry(drive_, blocked_);
  // Nothing has run on the executor since the first call, so the first retry is certain to be
  // unfinished here and the result does not depend on timing.
  sheet_->retry(drive_, blocked_);
  EXPECT_TRUE(sheet_->state().retrying);
  EXPECT_EQ(sheet_->retriesForTesting(), 1);
  EXPECT_FALSE(section().retryEnabled);
  ASSERT_TRUE(runUntil([&] { return !sheet_->state().retrying; }));
  EXPECT_EQ(sheet_->retriesForTesting(), 1);
  EXPECT_EQ(sheet_->state().notice, SavedChangesPresenter::kRetryRequested);

  // The host retries and the double refuses nothing more; keep-both needs the change still
  // blocked, so it is blocked again first.
  ASSERT_TRUE(kessa::testing::eventually(
      [&] {
        // The saved list is refreshed on each attempt, so the condition reads the journal's
        // present state and not the list left by the attempt before.
        await(model_->refreshSavedChanges());
        return !model_->saved.hasSavedChanges();
      },
      60));
  // This write has an id of its own; the one in blocked_ belongs to the change that has already
  // gone up.
  const kessa::Uuid again = blockedWrite(*model_, drive_, "a.txt");
  sheet_->keepBoth(drive_, again);
  // The retry's notice must be gone at once, or the wait below would end on that old text before
  // keep-both had an outcome.
  EXPECT_FALSE(sheet_->state().notice.has_value());
  // The model keeps the recovery; its outcome reaches the sheet after the model's flags clear.
  ASSERT_TRUE(runUntil([&] { return sheet_->state().notice.has_value(); }));
  // This opening is used only when exactly one file was queued, so it also checks the count. The
  // new name itself is left open.
  EXPECT_TRUE(sheet_->state().notice->starts_with("Queued as \u201c")) << *sheet_->state().notice;
  waitForMounts(*model_);
}

TEST_F(SavedChangesPresenterTest, ARecoveryCopyIsWrittenOffTheMainThreadAndRevealed) {
  const fs::path chosen = folder_.path() / "chosen";
  fs::create_directories(chosen);
  // Only opens the folder request; the export starts when the chooser is answered, which is why
  // each save here needs an answer of its own.
  sheet_->save(entry());
  ASSERT_EQ(chooser_.directories.size(), 1u);
  EXPECT_EQ(chooser_.directories[0],
            (FileChooser::DirectoryRequest{"Save recovery copy",
                                           "Choose a folder. A new recovery folder will be "
                                           "created inside it."}));
  // Cancelled: nothing changes.
  chooser_.answerDirectory(std::nullopt);
  EXPECT_FALSE(sheet_->state().exporting);

  sheet_->save(entry());
  chooser_.answerDirectory(chosen);
  EXPECT_TRUE(sheet_->state().exporting);
  // While the copy is being written, a second copy and keep-both are off, but retry stays
  // available.
  EXPECT_FALSE(section().recoveryEnabled);
  EXPECT_FALSE(section().keepBothEnabled);
  EXPECT_TRUE(section().retryEnabled);
  settle();
  EXPECT_EQ(sheet_->state().notice, SavedChangesPresenter::kRecoverySaved);
  ASSERT_TRUE(copiedOn_.has_value());
  // Fails if the copy is written on the thread that runs the test, which is also the one that
  // drives the sheet.
  EXPECT_NE(*copiedOn_, std::this_thread::get_id());
  const std::vector<fs::path> made = recoveryFolders(chosen);
  ASSERT_EQ(made.size(), 1u);
  const std::string name = made[0].filename().string();
  const std::string uuid =
      name.substr(std::string(SavedChangesPresenter::kRecoveryFolderPrefix).size());
  // One comparison checks two things: that the rest of the name parses as an id, and that it is in
  // the form text() gives. If parsing fails, a fresh random id stands in and cannot match.
  EXPECT_EQ(kessa::Uuid::parse(uuid).value_or(kessa::Uuid::random()).text(), uuid);
  for (const char* file : {"journal.sqlite", "changes.json", "README.txt"}) {
    EXPECT_TRUE(fs::exists(made[0] / file)) << file;
  }
  struct stat status {};
  ASSERT_EQ(::stat(made[0].c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permissions; 0700 leaves access to the owner
  // alone.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // Comparing the whole list of calls also proves that nothing else was asked of the desktop, and
  // that the cancelled attempt revealed nothing.
  EXPECT_EQ(desktop_.calls, (std::vector<std::string>{"reveal " + made[0].string()}));
}

TEST_F(SavedChangesPresenterTest, ARecoveryCopyIsRefusedInsideTheDrivesAndTheSupportFolder) {
  const fs::path link = folder_.path() / "link-to-mount";
  // The link's own path lies outside the mount, so comparing paths as text would let it through;
  // it is refused only if the link is resolved first.
  fs::create_directory_symlink(*model_->catalog.mountPath(drive_), link);
  const fs::path cases[] = {fs::path(*model_->catalog.mountPath(drive_)), mountRoot_,
                            support_ / "Mounts", link};
  for (const fs::path& chosen : cases) {
    SCOPED_TRACE(chosen);
    sheet_->save(entry());
    chooser_.answerDirectory(chosen);
    settle();
    EXPECT_EQ(sheet_->state().notice, SavedChangesPresenter::kOutsideDrives);
    // Nothing may be left behind in the refused place. For the link this lists the mounted drive
    // it points to.
    EXPECT_TRUE(recoveryFolders(chosen).empty());
  }
  // Checked after all four destinations: the writer was not called for any of them, so the refusal
  // comes before the copy and not from an error inside it.
  EXPECT_FALSE(copiedOn_.has_value());
  EXPECT_TRUE(desktop_.calls.empty());
}

TEST_F(SavedChangesPresenterTest, RecoverableFilesFollowTheNamespaceGenerationAlone) {
  RecoverableFilesPresenter files(*model_, executor_, *workers_, drive_);
  files.shown();
  ASSERT_TRUE(runUntil([&] { return !files.loadingForTesting(); }));
  ASSERT_EQ(files.files().size(), 1u);
  EXPECT_EQ(files.files()[0].path, "/a.txt");
  EXPECT_EQ(files.label(), "Save individual files (1)");
  EXPECT_FALSE(files.issue().has_value());
  EXPECT_EQ(files.loadsForTesting(), 1);

  // Another field of the entry changes: no load.
  std::vector<kessa::SavedDriveChanges> changed = model_->saved.savedChanges.get();
  for (kessa::SavedDriveChanges& item : changed) {
    // The published list has to differ from the one before, or the unchanged load count below
    // would prove nothing about which field matters.
    if (item.id == drive_) item.inspection->payloadBytes += 1;
  }
  model_->saved.savedChanges.set(changed);
  // Can be checked without waiting, because a load is counted while the list is being set, as the
  // count of 2 further down shows.
  EXPECT_EQ(files.loadsForTesting(), 1);

  // A new generation loads again by itself; without a client the load fails.
  model_->session.client.set(nullptr);
  // Starts from the list already published, so the generation is the only field that differs this
  // time. An absent generation becomes 1 and any other goes up by one, so it changes in both
  // cases.
  for (kessa::SavedDriveChanges& item : changed) {
    if (item.id == drive_)
      item.inspection->namespaceGeneration = item.inspection->namespaceGeneration.value_or(0) + 1;
  }
  model_->saved.savedChanges.set(changed);
  EXPECT_EQ(files.loadsForTesting(), 2);
  ASSERT_TRUE(runUntil([&] { return !files.loadingForTesting(); }));
  // A failed load empties the list and does not keep the file found earlier, so the label falls
  // back to 0.
  EXPECT_TRUE(files.files().empty());
  EXPECT_EQ(files.label(), "Save individual files (0)");
  EXPECT_EQ(files.issue(), KessaModel::kNotConnected);
}

TEST_F(SavedChangesPresenterTest, AFileIsSavedUnderItsOwnNameUnlessADownloadRuns) {
  RecoverableFilesPresenter files(*model_, executor_, *workers_, drive_);
  files.shown();
  ASSERT_TRUE(runUntil([&] { return !files.loadingForTesting(); }));
  ASSERT_EQ(files.files().size(), 1u);
  model_->transfers.fileExport.set(FileExportState{"job", "Other", 10, 0, false});
  EXPECT_FALSE(files.canSave());
  // Called although canSave() is false, to show that save() itself refuses and does not rely on a
  // disabled button.
  files.save(files.files()[0]);
  EXPECT_TRUE(panels_.saves.empty());
  model_->transfers.fileExport.set(std::nullopt);
  ASSERT_TRUE(files.canSave());
  files.save(files.files()[0]);
  ASSERT_EQ(panels_.saves.size(), 1u);
  EXPECT_EQ(panels_.saves[0].name, "a.txt");
  // Answers the open request as cancelled, so it is not left waiting when the local presenter goes
  // out of scope.
  panels_.answer(std::nullopt);
}

// A drive whose journal holds a change saved by an account that signed out, seen by another.
class OtherAccountSavedChangesTest : public testing::ModelFixture {
 protected:
  // Two models use the same support folder one after the other. The first account saves a change
  // locally and ejects; its model is destroyed at the end of the inner block, before the second
  // account's is made, so the two never hold the journal together.
  void SetUp() override {
    ModelFixture::SetUp();
    if (IsSkipped()) return;
    drive_ = driveIds_[0];
    service_->model().addFile(drive_, "/cloud.txt", kessa::bytesOf("in the cloud"));
    {
      const std::unique_ptr<KessaModel> first = makeModel();
      connect(*first);
      tick(*first);
      ASSERT_TRUE(first->catalog.isMounted(drive_));
      saveChangeLocally(*first, drive_);
      // The answer must be in place before the eject, which asks for confirmation while a change
      // is still pending.
      confirm_.answer = true;
      first->eject(drive_);
      ASSERT_TRUE(runUntil([&] { return !first->catalog.mounts().contains(drive_); }));
    }
    // Faults still set on the double would otherwise meet the second account's requests too.
    service_->clearFaults();
    model_ = makeModel();
    connect(*model_, otherAccountToken(), true);
    ASSERT_TRUE(model_->session.client.get()) << model_->surfaces.error.get().value_or("");
    // Fills the saved list from which entry() and the sheet's sections take the other account's
    // drive.
    await(model_->refreshSavedChanges());
    sheet_ = std::make_unique<SavedChangesPresenter>(
        *model_, executor_, *workers_, chooser_, desktop_,
        [](const fs::path& directory, const fs::path& destination, const std::string& identity,
           const std::string& drive) {
          kessa::JournalInspector::saveRecoveryCopy(directory, destination, identity, drive);
        });
  }
  void TearDown() override {
    sheet_.reset();
    model_.reset();
  }
  // Unlike the other fixture's helper, a missing section is no failure here: once the drive has
  // been started afresh it may have none.
  std::optional<SavedChangesPresenter::Section> section() const {
    for (const SavedChangesPresenter::Section& found : sheet_->sections())
      if (found.id == drive_) return found;
    return std::nullopt;
  }
  const kessa::SavedDriveChanges& entry() const {
    for (const kessa::SavedDriveChanges& found : model_->saved.savedChanges.get())
      if (found.id == drive_) return found;
    throw std::runtime_error("no saved changes");
  }

  std::string drive_;
  std::unique_ptr<KessaModel> model_;
  testing::FakeChooser chooser_;
  std::unique_ptr<SavedChangesPresenter> sheet_;
};

TEST_F(OtherAccountSavedChangesTest, TheSectionOffersTheTwoWaysOutInPlaceOfTheMount) {
  const std::optional<SavedChangesPresenter::Section> shown = section();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->otherAccount);
  EXPECT_EQ(shown->issue, SavedChangesPresenter::kOtherAccount);
  EXPECT_TRUE(shown->waysOutEnabled);
  EXPECT_FALSE(shown->showsMount);
  EXPECT_FALSE(model_->catalog.isMounted(drive_));

  // Their account's way: this one signs out, their journal kept as it is.
  const fs::path journal = entry().directory;
  // The journal's path was copied out beforehand, as the entry may no longer be listed once this
  // account has signed out.
  sheet_->signInToTheirAccount();
  ASSERT_TRUE(
      runUntil([&] { return !model_->session.client.get() && !model_->surfaces.busy.get(); }));
  EXPECT_TRUE(fs::exists(journal / "journal.sqlite"));
}

TEST_F(OtherAccountSavedChangesTest, StartingAfreshSavesTheirChangesFirstThenMountsTheDrive) {
  const fs::path chosen = folder_.path() / "chosen";
  fs::create_directories(chosen);
  // Cancelled at the folder: nothing is set aside.
  sheet_->startAfresh(entry());
  ASSERT_EQ(chooser_.directories.size(), 1u);
  chooser_.answerDirectory(std::nullopt);
  EXPECT_FALSE(sheet_->state().exporting);
  // The section must still be there and still belong to the other account, so a cancelled choice
  // changes neither.
  EXPECT_TRUE(section() && section()->otherAccount);

  sheet_->startAfresh(entry());
  chooser_.answerDirectory(chosen);
  ASSERT_TRUE(runUntil([&] { return sheet_->runningForTesting() == 0; }));
  EXPECT_EQ(sheet_->state().notice, SavedChangesPresenter::kStartedAfresh);
  // The copy holds their change, readable as theirs.
  std::vector<fs::path> made;
  // Takes everything in the chosen folder, whatever its name, so the count of one also rules out
  // stray items beside the copy.
  for (const fs::directory_entry& item : fs::directory_iterator(chosen)) made.push_back(item);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(kessa::testing::readFile(made[0] / "changes.json").find("saved.txt"),
            std::string::npos);
  // The drive is this account's now, mounted over the cloud's files.
  waitForMounts(*model_);
  tick(*model_);
  ASSERT_TRUE(model_->catalog.isMounted(drive_)) << model_->catalog.mountStatus(drive_);
  EXPECT_TRUE(fs::exists(fs::path(*model_->catalog.mountPath(drive_)) / "cloud.txt"));
  // The other account's file never reached the cloud, so after the fresh start it exists in the
  // recovery copy and not on the mounted drive.
  EXPECT_FALSE(fs::exists(fs::path(*model_->catalog.mountPath(drive_)) / "saved.txt"));
  // Holds both when the drive has no section left and when it has one that is this account's own.
  EXPECT_FALSE(section() && section()->otherAccount);
}

}  // namespace
}  // namespace varnex
