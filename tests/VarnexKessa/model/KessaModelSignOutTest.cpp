// Sign-out over the service double and the real mounts: every drive ejected (one the model holds
// no controller for, by the sweep), every mount.json gone, the session ended at the service and
// the stored credential removed only when this app stored it; an access key sends no sign_out;
// the guards with their texts and nothing changed; offline, the work stops at the service step
// with the drives ejected and the session kept.
#include <gtest/gtest.h>

#include "tests/VarnexKessa/model/ModelFixture.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

class KessaModelSignOutTest : public testing::ModelFixture {
 protected:
  // The question before mounted drives are ejected is answered "Sign Out" unless a test says.
  void SetUp() override {
    ModelFixture::SetUp();
    confirm_.answer = true;
  }
  fs::path mountFile(const std::string& drive) const {
    return support_ / "Mounts" / drive / "mount.json";
  }
  bool tokenAccepted(const std::string& token) { return service_->model().acceptsToken(token); }
  // A mounted drive from a model that is gone: the mount stays, no controller knows it.
  void leaveMountedByEarlierRun(const std::string& token, const std::string& drive) {
    auto earlier = makeModel();
    earlier->catalog.mountAvailable.set(false);
    connect(*earlier, token);
    earlier->catalog.mountAvailable.set(true);
    earlier->mountDrive(drive, std::nullopt, false, false);
    waitForMounts(*earlier);
    tick(*earlier);
    ASSERT_TRUE(earlier->catalog.isMounted(drive));
  }
};

TEST_F(KessaModelSignOutTest, EjectsEveryDriveEndsTheSessionAndRemovesTheStoredCredential) {
  const std::string token = service_->model().addSession();
  leaveMountedByEarlierRun(token, driveIds_[1]);
  auto model = makeModel();
  model->catalog.mountAvailable.set(false);
  connect(*model, token, /*persist=*/true);
  model->catalog.mountAvailable.set(true);
  model->mountDrive(driveIds_[0], std::nullopt, false, false);
  waitForMounts(*model);
  tick(*model);
  ASSERT_TRUE(model->catalog.isMounted(driveIds_[0]));
  ASSERT_FALSE(model->catalog.mounts().contains(driveIds_[1]));
  ASSERT_TRUE(Credentials(secrets_).load(endpoint()));
  for (const std::string& drive : driveIds_) ASSERT_TRUE(fs::exists(mountFile(drive))) << drive;

  // Asked first: declined, nothing is ejected and the session stays.
  confirm_.answer = false;
  await(model->signOut());
  EXPECT_EQ(confirm_.alerts, std::vector<Alert>{KessaModel::signOutAlert()});
  EXPECT_TRUE(model->catalog.isMounted(driveIds_[0]));
  EXPECT_TRUE(model->session.client.get());
  EXPECT_TRUE(service_->log().calls("sign_out").empty());

  confirm_.answer = true;
  await(model->signOut());
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
  EXPECT_EQ(model->surfaces.status.get(), "Not signed in");
  EXPECT_FALSE(model->session.client.get());
  EXPECT_EQ(model->session.token(), "");
  EXPECT_TRUE(model->catalog.mounts().empty());
  EXPECT_TRUE(model->catalog.drives.get().empty());
  EXPECT_FALSE(model->session.needsSignIn.get());
  EXPECT_FALSE(model->session.closingConnection);
  EXPECT_FALSE(model->surfaces.busy.get());
  EXPECT_FALSE(model->session.ownsStoredCredential);
  EXPECT_EQ(model->catalog.mountStatus(driveIds_[0]), ModelCatalog::kNotMounted);
  for (const MountInfo& info : mountSystem_.mountTable()) {
    EXPECT_FALSE(info.path.starts_with(mountRoot_.string())) << info.path;
  }
  for (const std::string& drive : driveIds_) EXPECT_FALSE(fs::exists(mountFile(drive))) << drive;
  EXPECT_EQ(service_->log().calls("sign_out").size(), 1u);
  EXPECT_FALSE(tokenAccepted(token));
  EXPECT_FALSE(Credentials(secrets_).load(endpoint()));
  // The polling loop ends with the session.
  ASSERT_TRUE(runUntil([&] { return !model->polling(); }));
}

TEST_F(KessaModelSignOutTest, AnAccessKeySendsNoSignOutAndAForeignCredentialStays) {
  const std::string key = newToken();
  Credentials(secrets_).save(key, endpoint(), std::nullopt);
  auto model = makeModel();
  model->catalog.mountAvailable.set(false);
  connect(*model, key, /*persist=*/false);
  await(model->signOut());
  EXPECT_EQ(model->surfaces.status.get(), "Not signed in");
  EXPECT_FALSE(model->session.client.get());
  EXPECT_TRUE(service_->log().calls("sign_out").empty());
  EXPECT_TRUE(tokenAccepted(key));
  // This app did not store it: it stays in the keyring.
  EXPECT_EQ(Credentials(secrets_).load(endpoint())->token, key);
}

TEST_F(KessaModelSignOutTest, TheGuardsRefuseWithTheirTextsAndChangeNothing) {
  auto model = makeModel();
  model->catalog.mountAvailable.set(false);
  connect(*model);
  model->catalog.mountAvailable.set(true);
  const auto client = model->session.client.get();
  const auto refused = [&](const char* why, std::optional<std::string> text) {
    SCOPED_TRACE(why);
    model->surfaces.error.set(std::nullopt);
    await(model->signOut());
    EXPECT_EQ(model->surfaces.error.get(), text);
    EXPECT_EQ(model->session.client.get(), client);
    EXPECT_NE(model->surfaces.status.get(), "Not signed in");
    EXPECT_FALSE(model->session.closingConnection);
    EXPECT_TRUE(service_->log().calls("sign_out").empty());
  };

  // Started on the same turn: the mount's work has not come back yet.
  model->mountDrive(driveIds_[0], std::nullopt, false, false);
  ASSERT_TRUE(model->catalog.mounts().at(driveIds_[0])->mounting());
  refused("a drive mounting", KessaModel::kSignOutWhileMounting);
  waitForMounts(*model);
  tick(*model);
  ASSERT_TRUE(model->catalog.isMounted(driveIds_[0]));

  model->transfers.choosingDownload.set(true);
  refused("a save panel open", KessaModel::kSignOutWhileDownloading);
  model->transfers.choosingDownload.set(false);
  model->transfers.fileExport.set(FileExportState{"job", "Report", 1, 0, true});
  refused("the transfer slot held", KessaModel::kSignOutWhileDownloading);
  model->transfers.fileExport.set(std::nullopt);
  model->transfers.activeTransfers.set(1);
  refused("imports running", std::nullopt);
  model->transfers.activeTransfers.set(0);
  model->surfaces.busy.set(true);
  refused("another action running", std::nullopt);
  model->surfaces.busy.set(false);
  EXPECT_TRUE(model->catalog.isMounted(driveIds_[0]));

  // Changes waiting to upload: the review, before anything is ejected.
  saveChangeLocally(*model, driveIds_[0]);
  refused("saved changes waiting", std::nullopt);
  EXPECT_TRUE(model->surfaces.showSavedChanges.get());
  EXPECT_EQ(model->surfaces.status.get(), "Review changes saved on this computer");
  EXPECT_TRUE(model->catalog.isMounted(driveIds_[0]));
  EXPECT_TRUE(fs::exists(mountFile(driveIds_[0])));
}

TEST_F(KessaModelSignOutTest, OfflineItStopsAtTheServiceWithTheDrivesEjectedAndTheSessionKept) {
  const std::string token = service_->model().addSession();
  auto model = makeModel();
  connect(*model, token, /*persist=*/true);
  tick(*model);
  ASSERT_TRUE(model->catalog.isMounted(driveIds_[0]));
  const auto client = model->session.client.get();
  stopService();

  await(model->signOut());
  EXPECT_TRUE(model->surfaces.error.get());
  EXPECT_EQ(model->session.client.get(), client);
  EXPECT_EQ(model->session.token(), token);
  EXPECT_FALSE(model->session.closingConnection);
  EXPECT_FALSE(model->surfaces.busy.get());
  EXPECT_TRUE(model->catalog.mounts().empty());
  EXPECT_EQ(model->catalog.mountStatus(driveIds_[0]), ModelCatalog::kNotMounted);
  EXPECT_FALSE(model->catalog.drives.get().empty());
  EXPECT_TRUE(model->polling());
  // Nothing after the service step: the credential and the configuration stay.
  EXPECT_TRUE(model->session.ownsStoredCredential);
  EXPECT_TRUE(Credentials(secrets_).load(endpoint()));
  EXPECT_TRUE(fs::exists(mountFile(driveIds_[0])));
}

}  // namespace
}  // namespace varnex
