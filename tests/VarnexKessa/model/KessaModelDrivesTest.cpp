// The model's drive operations over the service double and the real mounts: the rename rule, a
// failed rename that reopens the drive under its old name, an eject held back by saved changes,
// deleting the selected drive, a mount whose drive the service stops listing ejected without a
// question (and kept on show, saying why, while its open files hold it), and opening service
// paths inside a mount.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::Fault;
using kessa::testing::FaultPlan;

// Runs the model's rename, eject, delete, open and create operations and checks what reaches the
// user, the desktop and the service. A test connects a model, often ticks once so that the mount
// begun by connecting is found, then starts an operation and runs the executor until the values it
// publishes settle. Questions asked are read from `confirm_`, items opened from `desktop_`,
// requests sent from `service_->log()`. Tests that need no mount switch `mountAvailable` off,
// which has to come before `connect`.
class KessaModelDrivesTest : public testing::ModelFixture {
 protected:
  // Runs the loop, moving the clock in small steps (a reopen waits on it), until `done` holds.
  void runWithClock(const std::function<bool()>& done) {
    // The bound of 20000 steps of 0.05 s is 1000 s on the moved clock, so a condition that never
    // comes true fails here instead of looping forever. The failed assertion leaves just this
    // helper; the calling test goes on to its own checks.
    for (int step = 0; !done(); ++step) {
      ASSERT_LT(step, 20000);
      executor_.advance(0.05);
      executor_.runUntil(done, 0.05);
    }
  }
  // A drive missing from the catalog gives an empty string, so a comparison with a real name fails
  // for a lost drive as well as for a wrong name.
  std::string nameOf(const KessaModel& model, const std::string& drive) {
    for (const kessa::Drive& entry : model.catalog.drives.get()) {
      if (entry.id == drive) return entry.name;
    }
    return "";
  }
};

TEST_F(KessaModelDrivesTest, RenameChecksTheNameAsGivenAndSendsItTrimmed) {
  const auto model = makeModel();
  model->catalog.mountAvailable.set(false);
  connect(*model);
  const std::string drive = driveIds_[0];
  // The last entry shows that the check comes before the trimming: a trim that took the newline
  // off first would leave the acceptable "name".
  const char* refused[] = {"", "   ", "a\tb", "name\n"};
  std::vector<std::string> names(std::begin(refused), std::end(refused));
  names.push_back(std::string(129, 'a'));
  // Refusing this one settles the unit of the limit: counted in scalars it would be exactly 128
  // and pass, counted in UTF-16 units it is one too long.
  names.push_back(std::string(127, 'a') + "\U0001F600");  // 128 scalars, 129 UTF-16 units
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The message is the same for every name, so one left from the round before would end the wait
    // below at once and prove nothing about this name.
    model->surfaces.error.set(std::nullopt);
    model->renameDrive(drive, name);
    ASSERT_TRUE(
        runUntil([&] { return !model->surfaces.busy.get() && model->surfaces.error.get(); }));
    EXPECT_EQ(model->surfaces.error.get(), "Use a name between 1 and 128 characters.");
  }
  // The refusals are decided in the model: not one of the six names got as far as a request.
  EXPECT_TRUE(service_->log().calls("rename_drive").empty());

  model->surfaces.error.set(std::nullopt);
  model->renameDrive(drive, "  Projects  ");
  ASSERT_TRUE(runUntil([&] { return nameOf(*model, drive) == "Projects"; }));
  ASSERT_EQ(service_->log().calls("rename_drive").size(), 1u);
  EXPECT_EQ(service_->log().calls("rename_drive")[0].json()["name"], "Projects");
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
}

TEST_F(KessaModelDrivesTest, AFailedRenameReopensTheDriveUnderItsOldName) {
  const auto model = makeModel();
  connect(*model);
  tick(*model);
  const std::string drive = driveIds_[0];
  ASSERT_TRUE(model->catalog.isMounted(drive));
  // The status and `isMounted` read the same before and after a reopen, so the helper's process id
  // is kept as the one value that tells a new mount from an untouched one.
  const pid_t helper = sessionPid(drive);
  service_->inject(FaultPlan::procedure("rename_drive"), Fault::error(500, "Rename failed."));
  model->renameDrive(drive, "Other");
  // The logged call is part of the condition so that the wait cannot end on a moment when `busy`
  // is false but the rename has not yet been tried.
  runWithClock([&] {
    return !service_->log().calls("rename_drive").empty() && !model->surfaces.busy.get();
  });
  EXPECT_EQ(model->surfaces.error.get(), "Rename failed.");
  EXPECT_EQ(model->catalog.mountStatus(drive), ModelCatalog::kMounted);
  EXPECT_TRUE(model->catalog.isMounted(drive));
  EXPECT_NE(sessionPid(drive), helper);  // unmounted and mounted again
  // The name in the mount's own file has to agree with the catalog, and the line after ties both
  // to the original name, so "Other" is left in neither place.
  EXPECT_EQ(kessa::json::parse(
                kessa::testing::readFile(support_ / "Mounts" / drive / "mount.json"))["name"],
            nameOf(*model, drive));
  EXPECT_EQ(nameOf(*model, drive), driveNames_[drive]);
}

TEST_F(KessaModelDrivesTest, EjectWithSavedChangesAsksAndKeepMountedChangesNothing) {
  const auto model = makeModel();
  connect(*model);
  tick(*model);
  const std::string drive = driveIds_[0];
  saveChangeLocally(*model, drive);
  // A false answer stands for the first button, here "Keep mounted"; true would take the second
  // one and eject.
  confirm_.answer = false;
  model->eject(drive);
  ASSERT_TRUE(runUntil([&] { return !confirm_.alerts.empty(); }));
  // Runs whatever follows the answer to its end; without it the checks below could pass merely
  // because an eject had not started yet.
  executor_.runUntilIdle();
  EXPECT_EQ(
      confirm_.alerts[0],
      (Alert{"Some changes are still on this computer.",
             "Ejecting pauses their upload. The saved changes stay on this computer and resume "
             "when you mount this drive with the same connection.",
             "Keep mounted", "Eject and keep changes"}));
  EXPECT_TRUE(model->catalog.isMounted(drive));
  EXPECT_TRUE(model->catalog.mounts().contains(drive));
  EXPECT_EQ(model->catalog.mountStatus(drive), ModelCatalog::kMounted);
}

TEST_F(KessaModelDrivesTest, AMountOfADriveTheServiceNoLongerListsIsEjected) {
  const auto model = makeModel();
  connect(*model);
  tick(*model);
  // Connecting brought up the first drive; the second is mounted by request, so that one mount
  // with saved changes and one without go through the same refresh.
  model->mountDrive(driveIds_[1], std::nullopt, false, false);
  waitForMounts(*model);
  struct Case {
    std::string drive;
    bool savedChange;
  };
  const Case cases[] = {{driveIds_[0], true}, {driveIds_[1], false}};
  for (const Case& c : cases) ASSERT_TRUE(model->catalog.isMounted(c.drive)) << c.drive;
  saveChangeLocally(*model, driveIds_[0]);
  // Another client of the account deletes both drives; the next listing no longer names them.
  for (const Case& c : cases) {
    // The deletion goes straight to the service double, so the model learns of it from the next
    // listing and not from an operation of its own.
    service_->model().call("delete_drive", {{"drive", c.drive}, {"confirm", c.drive}}, kToken, {});
  }
  model->run(model->refresh());
  ASSERT_TRUE(runUntil([&] { return model->catalog.mounts().empty(); }));
  // The eject of the drive with saved changes ends by showing them.
  ASSERT_TRUE(runUntil([&] { return model->surfaces.showSavedChanges.get(); }));
  EXPECT_TRUE(model->catalog.drives.get().empty());
  // Nothing was asked; a drive's saved changes stay on this computer and are shown.
  EXPECT_TRUE(confirm_.alerts.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    EXPECT_FALSE(model->catalog.isMounted(c.drive));
    EXPECT_EQ(model->catalog.mountStatus(c.drive), ModelCatalog::kNotMounted);
    const auto saved =
        std::find_if(model->saved.savedChanges.get().begin(), model->saved.savedChanges.get().end(),
                     [&](const kessa::SavedDriveChanges& entry) { return entry.id == c.drive; });
    // The first drive must have an entry that needs protection. For the second, having no entry
    // and having one with nothing to protect both count as false, so either outcome passes.
    EXPECT_EQ(saved != model->saved.savedChanges.get().end() && saved->needsProtection(),
              c.savedChange);
  }
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
}

TEST_F(KessaModelDrivesTest, AnUnlistedMountItCannotEjectStaysOnShowAndSaysWhy) {
  const auto model = makeModel();
  connect(*model);
  tick(*model);
  const std::string gone = driveIds_[0];
  ASSERT_TRUE(model->catalog.isMounted(gone));
  // A program holds the mount's root open: the eject finds it busy.
  const int held =
      ::open(model->catalog.mountPath(gone)->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  service_->model().call("delete_drive", {{"drive", gone}, {"confirm", gone}}, kToken, {});
  model->run(model->refresh());
  ASSERT_TRUE(runUntil([&] { return model->surfaces.error.get().has_value(); }));
  // The text has two parts: why the model tried to eject at all, then the release's own reason for
  // failing, here the busy volume.
  EXPECT_EQ(model->surfaces.error.get(), "\u201c" + driveNames_[gone] +
                                             "\u201d is no longer in your account and could not be "
                                             "ejected. " +
                                             MountRelease::kBusyVolume);
  const auto listed = [&] {
    std::vector<std::string> ids;
    for (const kessa::Drive& entry : model->catalog.drives.get()) ids.push_back(entry.id);
    return ids;
  };
  // The held drive was first in the account and now comes last: the drives the service lists lead,
  // and the one kept for its mount follows them.
  EXPECT_EQ(listed(), (std::vector<std::string>{driveIds_[1], gone}));
  // The service no longer supplies this name, so the model has to carry it over from the earlier
  // listing for the entry to stay readable.
  EXPECT_EQ(nameOf(*model, gone), driveNames_[gone]);
  EXPECT_TRUE(model->catalog.isMounted(gone));
  EXPECT_EQ(model->catalog.mountStatus(gone), ModelCatalog::kMounted);

  // The next listings keep it on show and do not try again behind the user's back.
  model->surfaces.error.set(std::nullopt);
  await(model->refresh());
  EXPECT_EQ(listed(), (std::vector<std::string>{driveIds_[1], gone}));
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);

  // Its files closed, the user's eject takes it down and off the list.
  ASSERT_EQ(::close(held), 0);
  model->eject(gone);
  ASSERT_TRUE(runUntil([&] { return !model->catalog.mounts().contains(gone); }));
  // No refresh runs in between: the entry was held by its mount alone and leaves the list together
  // with it.
  EXPECT_EQ(listed(), std::vector<std::string>{driveIds_[1]});
  EXPECT_EQ(model->catalog.mountStatus(gone), ModelCatalog::kNotMounted);
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
}

TEST_F(KessaModelDrivesTest, DeletingTheSelectedDriveSelectsTheFirstRemaining) {
  const auto model = makeModel();
  model->catalog.mountAvailable.set(false);
  connect(*model);
  ASSERT_EQ(model->catalog.selectedDrive.get(), driveIds_[0]);
  confirm_.answer = false;
  model->deleteDrive(*model->catalog.drive());
  // The executor has not run since the call, so the question is put within `deleteDrive` itself;
  // `at` throws if it was not.
  EXPECT_EQ(confirm_.alerts.at(0).message, "Delete \u201c" + driveNames_[driveIds_[0]] + "\u201d?");
  // Lets any request that was queued despite the refusal go out, so that the empty log below means
  // something.
  executor_.runUntilIdle();
  EXPECT_TRUE(service_->log().calls("delete_drive").empty());

  confirm_.answer = true;
  model->deleteDrive(*model->catalog.drive());
  // Both conditions are needed: the list may shrink while the operation is still finishing, and
  // the next delete should start with no action running.
  ASSERT_TRUE(runUntil(
      [&] { return model->catalog.drives.get().size() == 1 && !model->surfaces.busy.get(); }));
  EXPECT_EQ(model->catalog.selectedDrive.get(), driveIds_[1]);
  model->deleteDrive(*model->catalog.drive());
  ASSERT_TRUE(
      runUntil([&] { return model->catalog.drives.get().empty() && !model->surfaces.busy.get(); }));
  // With no drive left the selection becomes the empty string, not the id of the drive just
  // deleted.
  EXPECT_EQ(model->catalog.selectedDrive.get(), "");
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
}

TEST_F(KessaModelDrivesTest, OpenMountedStaysInsideTheMount) {
  const auto model = makeModel();
  connect(*model);
  tick(*model);
  const std::string drive = driveIds_[0];
  const std::string point = *model->catalog.mountPath(drive);
  struct Case {
    std::optional<std::string> path;
    bool reveal;
    std::optional<std::string> call;
  };
  // No path and "/" both mean the mount point itself, and a trailing slash is dropped, so "/Docs/"
  // opens "/Docs" below it. Paths with a "." or ".." segment, an empty segment or no leading slash
  // are refused, not resolved: "/./x" would stay inside the mount and is still turned down.
  const Case cases[] = {
      {std::nullopt, false, "open " + point},
      {"/", false, "open " + point},
      {"/Docs/a.txt", true, "reveal " + point + "/Docs/a.txt"},
      {"/Docs/", false, "open " + point + "/Docs"},
      {"/../x", false, std::nullopt},
      {"/a/../../x", false, std::nullopt},
      {"/./x", false, std::nullopt},
      {"//x", false, std::nullopt},
      {"x", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.value_or("none"));
    desktop_.calls.clear();
    model->openMounted(drive, c.path, c.reveal);
    // Nothing is run between the call and this check, so an accepted path is handed to the desktop
    // before `openMounted` returns.
    EXPECT_EQ(desktop_.calls,
              c.call ? std::vector<std::string>{*c.call} : std::vector<std::string>{});
  }
  // A pending open is done by the tick that finds the mount.
  desktop_.calls.clear();
  // The path given here cannot be opened yet, as the drive is not mounted; it is remembered with
  // the mount. Waiting for the mount alone is not enough, since the open belongs to the tick that
  // follows.
  model->mountDrive(driveIds_[1], "/", true, false);
  waitForMounts(*model);
  tick(*model);
  EXPECT_EQ(desktop_.calls,
            std::vector<std::string>{"open " + *model->catalog.mountPath(driveIds_[1])});
}

TEST_F(KessaModelDrivesTest, AFileNoAppOpensIsSaidSoAndShownInTheFileManagerOnRequest) {
  const auto model = makeModel();
  connect(*model);
  tick(*model);
  const std::string file = *model->catalog.mountPath(driveIds_[0]) + "/Docs/notes.kx3";
  // The desktop double now reports that no application took the item, which is what leads to the
  // question.
  desktop_.opens = false;
  // Both answers are tried. Declining leaves the single failed open; accepting adds a reveal of
  // the same file, so the expected calls grow from one to two.
  for (const bool show : {false, true}) {
    SCOPED_TRACE(show);
    desktop_.calls.clear();
    confirm_.alerts.clear();
    confirm_.answer = show;
    model->openMounted(driveIds_[0], "/Docs/notes.kx3", false);
    ASSERT_TRUE(runUntil([&] { return !confirm_.alerts.empty(); }));
    EXPECT_EQ(confirm_.alerts, std::vector<Alert>{KessaModel::noApplicationAlert("notes.kx3")});
    std::vector<std::string> asked{"open " + file};
    if (show) asked.push_back("reveal " + file);
    EXPECT_EQ(desktop_.calls, asked);
  }
  // An item an app took asks nothing.
  desktop_.opens = true;
  confirm_.alerts.clear();
  model->openMounted(driveIds_[0], "/Docs/notes.kx3", false);
  // The question in the loop above came only after the executor ran, so it has to run here too
  // before an empty list counts as silence.
  executor_.runUntilIdle();
  EXPECT_TRUE(confirm_.alerts.empty());
  EXPECT_EQ(KessaModel::noApplicationAlert("notes.kx3").secondButton, "Show in File Manager");
}

TEST_F(KessaModelDrivesTest, ANewLocationIsCreatedAsNamedSelectedAndMounted) {
  const auto model = makeModel();
  EXPECT_THROW(await(model->createLocation("None")), kessa::KessaFailure);  // not connected
  connect(*model);
  await(model->createLocation(" Music "));
  // The two drives of the fixture and the new one.
  ASSERT_EQ(model->catalog.drives.get().size(), 3u);
  const auto created = model->catalog.drive();
  ASSERT_TRUE(created);
  // Unlike a rename, which trims, creation keeps the surrounding spaces.
  EXPECT_EQ(created->name, " Music ");  // sent as given
  // Creating also selects the drive and starts its mount, without a separate `mountDrive`. The
  // status stays at mounting until the mount is up and a tick has found it, hence the wait and the
  // tick below.
  EXPECT_EQ(model->catalog.mountStatus(created->id), ModelCatalog::kMounting);
  waitForMounts(*model);
  tick(*model);
  EXPECT_EQ(model->catalog.mountStatus(created->id), ModelCatalog::kMounted);
}

}  // namespace
}  // namespace varnex
