// Connecting the model end to end: the service double, the real client, and the real helper and
// host mounting the chosen drives; adoption by a second model; the guards; renewal of the same
// account, and of a mount whose drive the renewed catalog no longer lists; the review stop for
// another account; an offline start from the saved catalog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

// Each test makes its models with makeModel() over the fixture's one support folder, settings,
// secret store and service, so a second model finds what an earlier one left there. A finished
// mount is recognised by a later tick, which is why tests that need a mounted drive connect
// through connectAndTick().
class KessaModelConnectTest : public testing::ModelFixture {
 protected:
  // The list of remembered drive ids is stored per service: the key is the fixed prefix followed
  // by the endpoint.
  std::string rememberedKey() const { return KessaModel::kMountedDrivesKey + endpoint(); }
  // Connects and runs one tick, which recognises the mounts.
  void connectAndTick(KessaModel& model, const std::string& token = kToken,
                      std::optional<kessa::JournalAccountBinding> binding = std::nullopt) {
    // The false leaves the connection unpersisted, so the token does not reach the secret store.
    // The test that wants it stored calls connect() with true.
    connect(model, token, false, std::move(binding));
    tick(model);
  }
  // Reads the token from the drive's mount.json on disk, not from the model, so a test can tell
  // which credential the mount itself was configured with.
  std::string mountToken(const std::string& drive) const {
    return kessa::json::parse(
               kessa::testing::readFile(support_ / "Mounts" / drive / "mount.json"))["token"]
        .get<std::string>();
  }
};

// The model's own connect is awaited here so that the state between can be seen: the drive is
// still kMounting when connect returns, and becomes kMounted after waitForMounts() and a tick.
TEST_F(KessaModelConnectTest, ListsTheDrivesMountsTheFirstAndASecondModelAdoptsIt) {
  const auto model = makeModel();
  await(model->connect(endpoint(), kToken, false, std::nullopt));
  EXPECT_EQ(model->surfaces.status.get(), "Connected");
  ASSERT_EQ(model->catalog.drives.get().size(), 2u);
  EXPECT_EQ(model->catalog.selectedDrive.get(), driveIds_[0]);
  // No drives are remembered yet, so the first listed drive is selected and mounted and the second
  // is left alone.
  EXPECT_EQ(model->catalog.mountStatus(driveIds_[0]), ModelCatalog::kMounting);
  EXPECT_EQ(model->catalog.mountStatus(driveIds_[1]), ModelCatalog::kNotMounted);
  EXPECT_TRUE(model->polling());
  waitForMounts(*model);
  // Checked ahead of the tick, so a failed mount shows its own reason instead of a wrong status.
  ASSERT_EQ(model->catalog.mounts().at(driveIds_[0])->failure(), std::nullopt);
  tick(*model);
  EXPECT_EQ(model->catalog.mountStatus(driveIds_[0]), ModelCatalog::kMounted);
  EXPECT_TRUE(model->catalog.setupCompleted.get());
  EXPECT_EQ(settings_.get<std::vector<std::string>>(rememberedKey()),
            std::vector<std::string>{driveIds_[0]});
  // Not persisted: neither the secret store nor the endpoint setting.
  EXPECT_EQ(secrets_.size(), 0u);
  EXPECT_EQ(settings_.get<std::string>(KessaModel::kEndpointKey), std::nullopt);

  // The helper's process id and the times of mount.json are taken before the second model
  // connects. The same values afterwards show that it took over the running session instead of
  // starting another helper.
  const pid_t helper = sessionPid(driveIds_[0]);
  struct stat before {};
  ASSERT_EQ(::stat((support_ / "Mounts" / driveIds_[0] / "mount.json").c_str(), &before), 0);
  const auto second = makeModel();
  connect(*second);
  EXPECT_TRUE(second->catalog.isMounted(driveIds_[0]));
  EXPECT_EQ(sessionPid(driveIds_[0]), helper);
  struct stat after {};
  ASSERT_EQ(::stat((support_ / "Mounts" / driveIds_[0] / "mount.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(KessaModelConnectTest, MountsTheRememberedDrivesAndPersistsWhenAsked) {
  // The list holds the second drive and an id of 32 f's that matches no drive. One mount results:
  // the unknown id is passed over, and the first drive is not mounted, because a remembered list
  // replaces the default of mounting the first.
  settings_.set(rememberedKey(), std::vector<std::string>{driveIds_[1], std::string(32, 'f')});
  const auto model = makeModel();
  connect(*model, kToken, true);
  EXPECT_EQ(model->catalog.mounts().size(), 1u);
  EXPECT_TRUE(model->catalog.mounts().contains(driveIds_[1]));
  // With persisting asked for, the token is stored under its endpoint, the endpoint itself goes to
  // the settings, and the session notes that the stored credential is its own.
  EXPECT_TRUE(model->session.ownsStoredCredential);
  EXPECT_EQ(Credentials(secrets_).load(endpoint())->token, kToken);
  EXPECT_EQ(settings_.get<std::string>(KessaModel::kEndpointKey), endpoint());
}

TEST_F(KessaModelConnectTest, GuardsRefuseWhatWouldCutTheOldSessionOff) {
  const auto model = makeModel();
  connectAndTick(*model);
  // On failure the helper's log is printed too, since the cause of a failed mount may lie in that
  // process and not in the model.
  ASSERT_TRUE(model->catalog.isMounted(driveIds_[0]))
      << model->surfaces.error.get().value_or("") << model->catalog.mountStatus(driveIds_[0])
      << kessa::testing::readFile(support_ / "Mounts" / driveIds_[0] / "native-helper.log");
  // Compared after each refusal: the same client pointer means the old session was left in place.
  const auto session = model->session.client.get();
  const std::string other = otherAccountToken();

  // The cases run in order on one model, and the first drive stays mounted through all three. The
  // first two therefore also show that an open download panel and a mounting drive are reported
  // ahead of the mounted drive, whose own message comes in the third.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    const char* message;
  };
  const Case cases[] = {
      {"download panel open", [&] { model->transfers.choosingDownload.set(true); },
       [&] { model->transfers.choosingDownload.set(false); },
       "Finish or cancel the download before changing connections."},
      {"a drive mounting", [&] { model->mountDrive(driveIds_[1], std::nullopt, false, false); },
       [&] { waitForMounts(*model); },
       "Wait for the drive to finish mounting, then sign in again."},
      {"a mount of another account", [] {}, [] {},
       "Eject mounted drives before changing connections."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the message checked below comes from this attempt and not from the case
    // before.
    model->surfaces.error.set(std::nullopt);
    c.arrange();
    await(model->connect(endpoint(), other, false, std::nullopt));
    EXPECT_EQ(model->surfaces.error.get(), c.message);
    EXPECT_EQ(model->session.client.get(), session);
    // A refusal has to give up the busy state as well, or the model would go on looking occupied
    // after the attempt ended.
    EXPECT_FALSE(model->surfaces.busy.get());
    c.undo();
  }

  // Imports of another account, with no drive in use.
  for (const std::string& drive : {driveIds_[0], driveIds_[1]}) {
    // Both drives need ejecting, because the second case mounted the other one. Ejecting ends
    // later, so the loop waits until the mount is gone from the catalog.
    model->eject(drive);
    ASSERT_TRUE(runUntil([&] { return !model->catalog.mounts().contains(drive); }));
  }
  // The counter is set by hand; no import runs. With no mounts left, the imports are what stops
  // the connection.
  model->transfers.activeTransfers.set(1);
  await(model->connect(endpoint(), other, false, std::nullopt));
  EXPECT_EQ(model->surfaces.error.get(), "Finish or cancel imports before changing connections.");
  EXPECT_EQ(model->session.client.get(), session);
}

// The same model is used for both attempts, so the second one shows that a refused key leaves
// nothing behind that blocks a good one.
TEST_F(KessaModelConnectTest, ARefusedKeyIsSaidToBeRefused) {
  const auto model = makeModel();
  await(model->connect(endpoint(), "not-a-key-of-this-service", false, std::nullopt));
  EXPECT_EQ(model->surfaces.error.get(), KessaModel::kKeyRefused);
  EXPECT_EQ(model->session.client.get(), nullptr);
  EXPECT_FALSE(model->surfaces.busy.get());
  // The service's key connects.
  connect(*model);
  EXPECT_NE(model->session.client.get(), nullptr);
}

TEST_F(KessaModelConnectTest, RenewalKeepsASameTokenMountAndRemountsAnOlderTokensOne) {
  const auto model = makeModel();
  connectAndTick(*model, kToken, bindingOf(kToken));
  ASSERT_TRUE(model->catalog.isMounted(driveIds_[0]));
  // The process id tells a kept mount from a new one: it stays the same for the same token and
  // differs once the drive was remounted.
  const pid_t first = sessionPid(driveIds_[0]);
  model->transfers.activeTransfers.set(1);  // renewal is not held up by imports

  connectAndTick(*model, kToken, bindingOf(kToken));
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
  EXPECT_EQ(sessionPid(driveIds_[0]), first);
  EXPECT_TRUE(model->catalog.isMounted(driveIds_[0]));

  // A new token with its own binding is accepted although the drive is mounted, unlike the other
  // account's token in the guards test. The mount still runs on the older token, so it is
  // replaced, and mount.json then carries the new one.
  const std::string renewed = newToken();
  connectAndTick(*model, renewed, bindingOf(renewed));
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
  EXPECT_EQ(model->session.token(), renewed);
  EXPECT_NE(sessionPid(driveIds_[0]), first);
  EXPECT_EQ(mountToken(driveIds_[0]), renewed);
  EXPECT_EQ(model->catalog.mountStatus(driveIds_[0]), ModelCatalog::kMounted);
}

TEST_F(KessaModelConnectTest, RenewalEjectsAMountWhoseDriveTheNewCatalogDoesNotList) {
  const auto model = makeModel();
  connectAndTick(*model, kToken, bindingOf(kToken));
  const std::string gone = driveIds_[0];
  ASSERT_TRUE(model->catalog.isMounted(gone));
  // Deleted straight on the service, so the model still lists and mounts the drive until it
  // connects again.
  service_->model().call("delete_drive", {{"drive", gone}, {"confirm", gone}}, kToken, {});

  connectAndTick(*model, kToken, bindingOf(kToken));
  // The ejection may finish after connect has returned, so the test waits for the mount to leave
  // the catalog.
  ASSERT_TRUE(runUntil([&] { return !model->catalog.mounts().contains(gone); }));
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
  EXPECT_FALSE(model->catalog.isMounted(gone));
  EXPECT_EQ(model->catalog.mountStatus(gone), ModelCatalog::kNotMounted);
  ASSERT_EQ(model->catalog.drives.get().size(), 1u);
  EXPECT_EQ(model->catalog.drives.get()[0].id, driveIds_[1]);
}

TEST_F(KessaModelConnectTest, AnotherAccountStopsForReviewOfSavedChanges) {
  const auto model = makeModel();
  connectAndTick(*model);
  const std::string drive = driveIds_[0];
  // Uploads are refused, so the write stays saved on this computer.
  service_->inject(
      kessa::testing::FaultPlan::kContentWrite,
      kessa::testing::Fault::error(503, "Try later.").repeated(kessa::testing::Fault::kEveryTime));
  // The create procedure is refused along with the content write, so neither call can carry the
  // file to the service.
  service_->inject(
      kessa::testing::FaultPlan::procedure("create"),
      kessa::testing::Fault::error(503, "Try later.").repeated(kessa::testing::Fault::kEveryTime));
  {
    // Written through the mount point, as a program would do it. The inner scope closes the
    // stream, so the file is complete before the polling below starts.
    std::ofstream file(fs::path(*model->catalog.mountPath(drive)) / "saved.txt");
    file << "kept on this computer";
  }
  // Set before the ejection, which asks once for confirmation because the drive has saved changes.
  confirm_.answer = true;
  ASSERT_TRUE(kessa::testing::eventually(
      [&] {
        // The count is read again on each try, since the helper records the change in its own
        // process and in its own time.
        await(model->refreshSavedChanges());
        return model->saved.hasSavedChanges();
      },
      60));
  // Ejected first, because a mounted drive would refuse the other account before the saved changes
  // came into question.
  model->eject(drive);
  ASSERT_TRUE(runUntil([&] { return !model->catalog.mounts().contains(drive); }));
  EXPECT_EQ(confirm_.alerts.size(), 1u);
  const auto session = model->session.client.get();
  // An old error is planted to show that the stop for review clears it: the user gets the saved
  // changes and a status, not an error.
  model->surfaces.error.set("Earlier");
  await(model->connect(endpoint(), otherAccountToken(), false, std::nullopt));
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
  EXPECT_TRUE(model->surfaces.showSavedChanges.get());
  EXPECT_EQ(model->surfaces.status.get(), "Review changes saved on this computer");
  EXPECT_EQ(model->session.client.get(), session);
}

TEST_F(KessaModelConnectTest, OfflineConnectUsesTheSavedCatalogAndTheNextCheckReloadsIt) {
  {
    // This model lives only in this block. Its connection leaves the saved catalog that the second
    // model starts from once the service is stopped.
    const auto first = makeModel();
    connectAndTick(*first);
  }
  stopService();
  const auto model = makeModel();
  connect(*model);
  EXPECT_TRUE(model->session.offline.get());
  EXPECT_EQ(model->surfaces.status.get(), "Offline \u00b7 files on this device are available");
  EXPECT_EQ(model->catalog.drives.get().size(), 2u);
  // The tick runs while the service is still stopped, so the drive is recognised as mounted
  // without it.
  tick(*model);
  EXPECT_TRUE(model->catalog.isMounted(driveIds_[0]));

  restartService();
  // One tick after the service is back is enough to leave the offline state; no new connect is
  // needed.
  tick(*model);
  EXPECT_FALSE(model->session.offline.get());
  EXPECT_EQ(model->surfaces.status.get(), "Connected");
  ASSERT_FALSE(service_->log().calls("drives").empty());
}

TEST_F(KessaModelConnectTest, AnEarlierMountsCredentialIsTakenOnlyFromAProvenPrivateFile) {
  const auto model = makeModel();
  const kessa::JournalAccountBinding binding = bindingOf(kToken);
  connectAndTick(*model, kToken, binding);
  const fs::path configuration = support_ / "Mounts" / driveIds_[0] / "mount.json";
  // Kept both to derive the altered files from and to put back afterwards.
  const std::string content = kessa::testing::readFile(configuration);
  // A folder that is no drive id is passed over.
  fs::create_directories(support_ / "Mounts" / "not-a-drive");

  const auto fresh = makeModel();
  // This model never connected, so the token and binding can come only from the mount's file.
  // Blanks and a line break around the endpoint do not prevent the match.
  EXPECT_EQ(fresh->existingMountedCredential("  " + endpoint() + "\n"),
            (Credentials::Connection{kToken, binding}));
  EXPECT_EQ(fresh->existingMountedCredential("http://127.0.0.1:1"), std::nullopt);
  EXPECT_EQ(fresh->existingMountedCredential("ftp://example.com"), std::nullopt);

  // Each case changes one thing. The first keeps the content and opens the mode; the second adds
  // 262,144 spaces, which leave the JSON valid, so the size alone decides; the others alter one
  // field.
  struct Case {
    const char* name;
    std::string content;
    fs::perms mode;
  };
  const Case cases[] = {
      {"open to the group", content,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"over 262,144 bytes", content + std::string(262144, ' '),
       fs::perms::owner_read | fs::perms::owner_write},
      {"another drive", kessa::json::write([&] {
         kessa::Json other = kessa::json::parse(content);
         other["drive"] = driveIds_[1];
         return other;
       }()),
       fs::perms::owner_read | fs::perms::owner_write},
      {"no binding", kessa::json::write([&] {
         kessa::Json other = kessa::json::parse(content);
         other.erase("journalBinding");
         return other;
       }()),
       fs::perms::owner_read | fs::perms::owner_write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written beside the real file, given its mode and then renamed over it, so the configuration
    // never stands there half written or with the wrong mode.
    kessa::testing::writeFile(configuration.string() + ".new", c.content);
    fs::permissions(configuration.string() + ".new", c.mode);
    fs::rename(configuration.string() + ".new", configuration);
    EXPECT_EQ(fresh->existingMountedCredential(endpoint()), std::nullopt);
  }
  // The original content goes back, so the last case's missing binding is not what the check after
  // the ejection meets.
  kessa::testing::writeFile(configuration.string() + ".new", content);
  fs::rename(configuration.string() + ".new", configuration);

  // Not mounted any more: nothing.
  model->eject(driveIds_[0]);
  ASSERT_TRUE(runUntil([&] { return model->catalog.mounts().empty(); }));
  EXPECT_EQ(fresh->existingMountedCredential(endpoint()), std::nullopt);
}

}  // namespace
}  // namespace varnex
