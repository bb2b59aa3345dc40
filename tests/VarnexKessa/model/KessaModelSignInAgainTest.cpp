// Signing in again to one account, every way there is, over the service double and the real
// helper and host: each way (an access key, the browser, a key stored without its account
// binding, the first key again, each after a sign-out) reaches the account's journal identity,
// which comes from its realm and not from the key, so the drive mounts again with its files; a
// change saved under an earlier key uploads under a new one. Another account's saved changes are
// kept and refuse only their drive, never the session or its sign-out, and reach their upload
// once that account signs in again; another account's journal with nothing waiting is cleared,
// never locking the drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/journal/JournalInspector.h"
#include "VarnexKessa/signin/Credentials.h"
#include "platform/HttpClient.h"
#include "platform/HttpStatus.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

class KessaModelSignInAgainTest : public testing::ModelFixture {
 protected:
  // The journal identity of `drive` for the account of `realm`, whatever the key.
  std::string identityOf(const std::string& drive, const std::string& realm) {
    return kessa::KessaClient(endpoint(), kToken, bindingOf(kToken, realm), std::nullopt,
                              std::nullopt, std::nullopt)
        .journalIdentity(drive);
  }

  // "Sign in with browser", with a browser that follows the page to the app's callback.
  void signInWithBrowser(KessaModel& model) {
    std::vector<std::string> opened;
    browser_ = [&opened](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    settings_.set(KessaModel::kEndpointKey, endpoint());
    model.signIn();
    ASSERT_TRUE(
        runUntil([&] { return browserSignIn_.waiting() || !model.session.signingIn.get(); }));
    browser_ = nullptr;
    ASSERT_EQ(opened.size(), 1u);
    kessa::HttpRequest page;
    page.url = opened[0];
    page.maximumBodyBytes = 1 << 16;
    const kessa::HttpResponse reply = kessa::HttpClient().perform(page, {});
    ASSERT_EQ(reply.status, kessa::HttpStatus::kFound);
    browserSignIn_.finish(reply.header("Location").value_or(""));
    ASSERT_TRUE(runUntil([&] { return !model.session.signingIn.get(); }));
    waitForMounts(model);
  }

  // The drive mounted for `model` (mounting it when the connection did not).
  void mounted(KessaModel& model, const std::string& drive) {
    if (!model.catalog.isMounted(drive)) {
      model.mountDrive(drive, std::nullopt, false, false);
      waitForMounts(model);
    }
    tick(model);
    ASSERT_TRUE(model.catalog.isMounted(drive))
        << model.catalog.mountStatus(drive) << " "
        << (model.catalog.mounts().contains(drive)
                ? model.catalog.mounts().at(drive)->failure().value_or("")
                : "")
        << kessa::testing::readFile(support_ / "Mounts" / drive / "native-helper.log");
  }

  // The names in the folder `path` of `drive` as the browser lists it.
  std::vector<std::string> listed(KessaModel& model, const std::string& drive,
                                  const std::string& path = "/") {
    std::vector<kessa::FileEntry> entries;
    await(model.browserFiles(drive, path, false, true, entries));
    std::vector<std::string> names;
    for (const kessa::FileEntry& entry : entries) names.push_back(entry.name());
    std::sort(names.begin(), names.end());
    return names;
  }

  bool uploaded(const std::string& drive, const std::string& path) {
    try {
      service_->model().entry(drive, path);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // A change of `drive` saved on this computer under `model`'s session, which then leaves (the
  // drive ejected with its journal, as at a quit or a sign-in elsewhere).
  void leaveChangeSaved(std::unique_ptr<KessaModel> model, const std::string& drive) {
    mounted(*model, drive);
    saveChangeLocally(*model, drive);
    confirm_.answer = true;
    model->eject(drive);
    ASSERT_TRUE(runUntil([&] { return !model->catalog.mounts().contains(drive); }));
  }

  // The journal of `drive` as the account of `realm` reads it.
  kessa::JournalInspection journalOf(const std::string& drive, const std::string& realm) {
    return kessa::JournalInspector::inspect(support_ / "Mounts" / drive / "write-journal",
                                            identityOf(drive, realm), drive);
  }

  const std::string realm_ = std::string(64, 'a');
};

TEST_F(KessaModelSignInAgainTest, EveryWayInToTheAccountReachesItsJournalIdentity) {
  const std::string drive = driveIds_[0];
  service_->model().addFile(drive, "/Kept.txt", kessa::bytesOf("kept in the cloud"));
  const std::string identity = identityOf(drive, realm_);
  struct Way {
    const char* name;
    std::function<void(KessaModel&)> signIn;
  };
  const Way ways[] = {
      // The connection sheet: a key and no binding.
      {"an access key", [&](KessaModel& model) { connect(model, newToken(), true); }},
      {"the browser", [&](KessaModel& model) { signInWithBrowser(model); }},
      // Start-up from a connection stored without its binding (an earlier version's).
      {"a key stored without a binding",
       [&](KessaModel& model) {
         settings_.set(KessaModel::kEndpointKey, endpoint());
         Credentials(secrets_).save(newToken(), endpoint(), std::nullopt);
         await(model.bootstrap());
         waitForMounts(model);
       }},
      {"the first key again", [&](KessaModel& model) { connect(model, kToken, true); }},
  };
  int written = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const auto model = makeModel();
    way.signIn(*model);
    ASSERT_TRUE(model->session.client.get()) << model->surfaces.error.get().value_or("");
    EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
    EXPECT_EQ(model->session.client.get()->journalIdentity(drive), identity);
    // The binding is kept with the connection, for the next start.
    const std::optional<Credentials::Connection> stored = Credentials(secrets_).load(endpoint());
    ASSERT_TRUE(stored && stored->journalBinding);
    EXPECT_EQ(stored->journalBinding->realm, realm_);

    mounted(*model, drive);
    const std::vector<std::string> names = listed(*model, drive);
    EXPECT_NE(std::find(names.begin(), names.end(), "Kept.txt"), names.end());
    // The journal takes this session's writes and uploads them.
    const std::string name = "written-" + std::to_string(++written) + ".txt";
    std::ofstream(fs::path(*model->catalog.mountPath(drive)) / name) << way.name;
    EXPECT_TRUE(kessa::testing::eventually([&] { return uploaded(drive, "/" + name); }, 120));
    EXPECT_EQ(listed(*model, drive).size(), names.size() + 1);

    // Signed out once nothing waits on this computer.
    ASSERT_TRUE(kessa::testing::eventually([&] { return journalOf(drive, realm_).pending == 0; }));
    confirm_.answer = true;  // "Sign Out", ejecting the drive
    await(model->signOut());
    ASSERT_FALSE(model->session.client.get()) << model->surfaces.error.get().value_or("");
  }
}

TEST_F(KessaModelSignInAgainTest, AChangeSavedUnderAnEarlierKeyUploadsUnderANewOne) {
  const std::string drive = driveIds_[0];
  {
    auto first = makeModel();
    connect(*first, kToken);
    leaveChangeSaved(std::move(first), drive);
  }
  ASSERT_GT(journalOf(drive, realm_).pending, 0);

  // The next start, signed in with a new key through the connection sheet.
  const auto model = makeModel();
  connect(*model, newToken(), true);
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
  mounted(*model, drive);
  service_->clearFaults();
  EXPECT_TRUE(kessa::testing::eventually([&] { return uploaded(drive, "/saved.txt"); }, 120));
  EXPECT_TRUE(kessa::testing::eventually([&] { return journalOf(drive, realm_).pending == 0; }));
}

TEST_F(KessaModelSignInAgainTest, AnotherAccountsChangesRefuseOnlyTheirDriveAndWaitForIt) {
  const std::string drive = driveIds_[0];
  {
    auto first = makeModel();
    connect(*first, kToken);
    leaveChangeSaved(std::move(first), drive);
  }
  // Another account signs in: the session is made, the other drive mounts, this one does not.
  const auto model = makeModel();
  connect(*model, otherAccountToken(), true);
  ASSERT_TRUE(model->session.client.get()) << model->surfaces.error.get().value_or("");
  EXPECT_EQ(model->session.client.get()->journalIdentity(drive), identityOf(drive, kOtherRealm));
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
  EXPECT_FALSE(model->surfaces.showSavedChanges.get());
  model->mountDrive(drive, std::nullopt, false, false);
  waitForMounts(*model);
  tick(*model);
  EXPECT_EQ(model->catalog.mountStatus(drive), ModelCatalog::kMountFailed);
  EXPECT_EQ(model->surfaces.error.get(), kessa::JournalInspector::kForeignJournal);
  mounted(*model, driveIds_[1]);
  // Said as the drive's saved changes, which need attention; kept as they were.
  await(model->refreshSavedChanges());
  const auto& entries = model->saved.savedChanges.get();
  const auto saved =
      std::find_if(entries.begin(), entries.end(),
                   [&](const kessa::SavedDriveChanges& entry) { return entry.id == drive; });
  ASSERT_NE(saved, entries.end());
  EXPECT_TRUE(ModelSavedChanges::ofAnotherAccount(*saved));
  EXPECT_TRUE(model->saved.savedChangesNeedAttention());
  EXPECT_FALSE(model->saved.hasOwnSavedChanges());
  EXPECT_GT(journalOf(drive, realm_).pending, 0);

  // The way out through their account: this one signs out, theirs signs in, they upload.
  confirm_.answer = true;  // "Sign Out", ejecting the drive
  await(model->signOut());
  ASSERT_FALSE(model->session.client.get()) << model->surfaces.error.get().value_or("");
  service_->model().setProfile({.id = "6F9619FF-8B86-4011-B42D-00C04FC964FF",
                                .email = "ada@example.com",
                                .journalRealm = realm_});
  connect(*model, newToken(), true);
  mounted(*model, drive);
  service_->clearFaults();
  EXPECT_TRUE(kessa::testing::eventually([&] { return uploaded(drive, "/saved.txt"); }, 120));
}

TEST_F(KessaModelSignInAgainTest, AnotherAccountsJournalWithNothingWaitingIsClearedNotALock) {
  const std::string drive = driveIds_[0];
  service_->model().addFile(drive, "/Kept.txt", kessa::bytesOf("kept in the cloud"));
  {
    const auto first = makeModel();
    connect(*first, kToken);
    mounted(*first, drive);
    first->eject(drive);
    ASSERT_TRUE(runUntil([&] { return !first->catalog.mounts().contains(drive); }));
  }
  ASSERT_EQ(journalOf(drive, realm_).pending, 0);

  const auto model = makeModel();
  connect(*model, otherAccountToken(), true);
  EXPECT_EQ(model->session.client.get()->journalIdentity(drive), identityOf(drive, kOtherRealm));
  mounted(*model, drive);
  EXPECT_EQ(listed(*model, drive), (std::vector<std::string>{"Kept.txt"}));
  // The journal is this account's now.
  EXPECT_EQ(journalOf(drive, kOtherRealm).pending, 0);
  EXPECT_THROW(journalOf(drive, realm_), kessa::KessaFailure);
}

}  // namespace
}  // namespace varnex
