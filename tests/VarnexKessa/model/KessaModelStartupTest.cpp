// Start-up, quit and browser sign-in of the model over the service double, with the fixture's
// real mounts and an in-memory secret store; the browser is the test, fetching the page the model
// opened and handing its redirect back.
#include <sys/stat.h>

#include <fstream>

#include "KessaCore/records/KessaFailure.h"
#include "platform/HttpClient.h"
#include "platform/HttpStatus.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/service/FaultGate.h"
#include "tests/support/Eventually.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;

// Adds to the fixture a profile to sign in with and the steps the tests share. Each test makes its
// model last or sets the endpoint afterwards, so one service double can play start-up, quit and
// sign-in in turn.
class KessaModelStartupTest : public ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // The third field is the journal realm. An empty one makes sign-in refuse the account, as a
    // test below shows, so a 64-character value is put in place for all the others.
    service_->model().setProfile(
        {"6F9619FF-8B86-4011-B42D-00C04FC964FF", "ada@example.com", std::string(64, 'b')});
  }

  // Each call overwrites the same file. The temporary stream closes at the end of its statement,
  // so the text is complete on disk before the path is handed out.
  fs::path tokenFile(const std::string& text) {
    const fs::path file = folder_.path() / "token";
    std::ofstream(file) << text;
    return file;
  }

  // Awaiting the task is not enough for tests that look at drives: mounts may still be under way
  // when it ends, so this runs on until they settle. Tests that expect no connection await the
  // model's bootstrap directly.
  void bootstrap(KessaModel& model) {
    await(model.bootstrap());
    waitForMounts(model);
  }

  // What a browser does with the page: the redirect it is sent to, the app's callback.
  std::string callbackOf(const std::string& page) {
    // The redirect itself is the result wanted here, so the reply must be the 302 and not the page
    // behind it. A reply without a Location gives an empty string, and the sign-in that is handed
    // it then fails the test.
    kessa::HttpRequest get;
    get.url = page;
    get.maximumBodyBytes = 1 << 16;
    const kessa::HttpResponse reply = kessa::HttpClient().perform(get, {});
    EXPECT_EQ(reply.status, kessa::HttpStatus::kFound);
    return reply.header("Location").value_or("");
  }

  // Starts a sign-in and runs until the model waits for the browser; the pages it opened.
  std::vector<std::string> startSignIn(KessaModel& model) {
    std::vector<std::string> opened;
    // The lambda holds a reference to the local list, which is why browser_ is cleared before the
    // function returns: a page opened later would write to a list that is gone.
    browser_ = [&opened](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    settings_.set(KessaModel::kEndpointKey, endpoint());
    model.signIn();
    EXPECT_TRUE(model.session.signingIn.get());
    // Also ends when the sign-in stops by itself, so one that fails early shows up as an empty
    // list of pages and not as a long wait.
    EXPECT_TRUE(
        runUntil([&] { return browserSignIn_.waiting() || !model.session.signingIn.get(); }));
    browser_ = nullptr;
    return opened;
  }
};

TEST_F(KessaModelStartupTest, TheEnvironmentsEndpointAndTokenFileWinButAreNotStored) {
  settings_.set(KessaModel::kEndpointKey, std::string("https://saved.example"));
  environment_[KessaModel::kEndpointVariable] = endpoint();
  // The file ends in a newline and the token is expected back without it, as an editor or echo
  // would leave the file.
  environment_[KessaModel::kTokenFileVariable] = tokenFile(std::string(kToken) + "\n");
  auto model = makeModel();
  bootstrap(*model);
  ASSERT_TRUE(model->session.client.get());
  EXPECT_EQ(model->session.token(), kToken);
  EXPECT_FALSE(model->session.ownsStoredCredential);
  // A credential stored under this endpoint would outlive the variables and be used at a later
  // start without them.
  EXPECT_FALSE(Credentials(secrets_).load(endpoint()));
  EXPECT_EQ(model->configuredEndpoint(), "https://saved.example");
}

TEST_F(KessaModelStartupTest, NothingConfiguredStartsAtTheDevelopmentAddress) {
  // An unreadable item under the development address shows which address start-up asked for.
  secrets_.store(Credentials::kService, KessaModel::kDevelopmentEndpoint, "Varnex Kessa", "{}");
  auto model = makeModel();
  // The error proves the address: the broken item is filed under the development endpoint alone,
  // so only a lookup there can fail to read it. The configured endpoint still reads as the hosted
  // one.
  await(model->bootstrap());
  EXPECT_FALSE(model->session.client.get());
  ASSERT_TRUE(model->surfaces.error.get());
  EXPECT_TRUE(model->surfaces.error.get()->starts_with("Could not read the saved connection: "));
  EXPECT_EQ(model->configuredEndpoint(), KessaModel::kHostedEndpoint);
}

TEST_F(KessaModelStartupTest, ABadTokenFileFallsBackToTheStoredCredentialAtOnce) {
  struct Case {
    const char* name;
    std::function<fs::path()> make;
  };
  // Each file fails in its own way: 65 * 1024 = 66560 bytes is too long, the FIFO has no writer,
  // so a plain blocking open would hang start-up, one path does not exist, and the bytes FF FE can
  // begin no UTF-8 text.
  const std::vector<Case> cases = {
      {"65 KiB", [&] { return tokenFile(std::string(65 * 1024, 'x')); }},
      {"FIFO",
       [&] {
         const fs::path fifo = folder_.path() / "fifo";
         fs::remove(fifo);
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
       }},
      {"missing", [&] { return folder_.path() / "none"; }},
      {"not UTF-8", [&] { return tokenFile("\xff\xfe"); }},
  };
  environment_[KessaModel::kEndpointVariable] = endpoint();
  // The stored token equals the one the service accepts, so every case can connect once the file
  // is passed over. ownsStoredCredential then tells that the store, not the file, supplied it.
  Credentials(secrets_).save(kToken, endpoint(), std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment_[KessaModel::kTokenFileVariable] = c.make();
    auto model = makeModel();
    bootstrap(*model);
    ASSERT_TRUE(model->session.client.get());
    EXPECT_EQ(model->session.token(), kToken);
    EXPECT_TRUE(model->session.ownsStoredCredential);
    // The next case makes a new model over the same folders, and a drive left mounted would change
    // how that one starts.
    unmountAll();
  }
}

TEST_F(KessaModelStartupTest, ADriveStillMountedSignsInAndSkipsSetupWithoutANewHelper) {
  environment_[KessaModel::kEndpointVariable] = endpoint();
  auto earlier = makeModel();
  // A token made for this test, not the fixture's default, so finding it again proves that it came
  // from the earlier connection. Persist is false, yet the second model must come to own a stored
  // credential.
  const std::string token = newToken();
  connect(*earlier, token, false, bindingOf(token));
  // Read before the first model goes. The same process id at the end shows that the mount was
  // taken over and not made again.
  const pid_t helper = sessionPid(driveIds_.front());
  ASSERT_GT(helper, 0);
  earlier.reset();  // quits without ejecting

  auto model = makeModel();
  ASSERT_FALSE(model->catalog.setupCompleted.get());
  bootstrap(*model);
  ASSERT_TRUE(model->session.client.get());
  EXPECT_EQ(model->session.token(), token);
  EXPECT_TRUE(model->session.ownsStoredCredential);
  EXPECT_TRUE(model->catalog.isMounted(driveIds_.front()));
  EXPECT_TRUE(model->catalog.setupCompleted.get());
  EXPECT_EQ(sessionPid(driveIds_.front()), helper);
}

TEST_F(KessaModelStartupTest, NoTokenAnywhereConnectsNothingAndSaysNothing) {
  environment_[KessaModel::kEndpointVariable] = endpoint();
  auto model = makeModel();
  await(model->bootstrap());
  EXPECT_FALSE(model->session.client.get());
  // Having no token is an ordinary first start, not a failure to report.
  EXPECT_FALSE(model->surfaces.error.get());
}

TEST_F(KessaModelStartupTest, QuitRemembersTheMountsStopsPollingAndEjectsNothing) {
  auto model = makeModel();
  connect(*model);
  ASSERT_TRUE(model->polling());
  ASSERT_TRUE(model->catalog.hasMountedDrive());
  await(model->prepareForQuit());
  EXPECT_FALSE(model->session.closingConnection);
  // The polling loop may notice the quit only at its next step, after the task is done, so its end
  // is waited for.
  EXPECT_TRUE(runUntil([&] { return !model->polling(); }));
  EXPECT_TRUE(model->catalog.hasMountedDrive());
  EXPECT_EQ(settings_.get<std::vector<std::string>>(KessaModel::kMountedDrivesKey + endpoint()),
            std::vector<std::string>{driveIds_.front()});
}

TEST_F(KessaModelStartupTest,
       AQueueThatCannotSaveItsImportsHoldsTheQuitAndTheNextTryPreparesAgain) {
  const std::shared_ptr<kessa::testing::FaultGate> gate = importThatCannotBeSaved();
  // The helper reports trouble with EXPECT, which does not stop the caller; without this check the
  // test would go on with no upload held.
  ASSERT_FALSE(HasFailure());

  auto model = makeModel();
  const auto before =
      settings_.get<std::vector<std::string>>(KessaModel::kMountedDrivesKey + endpoint());
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // Started by hand because await would run the task to its end, while the gate has to open
    // halfway through.
    MainTask quit = model->prepareForQuit();
    quit.start(executor_, *workers_);
    // Only the first round meets a closed gate. The second finds it open and must still fail the
    // same way, which shows that the first failure left nothing behind that skips the preparation.
    if (attempt == 0) {
      // Held while the write it waits for is held.
      ASSERT_TRUE(runUntil([&] { return model->session.closingConnection; }));
      gate->open();
    }
    ASSERT_TRUE(runUntil([&] { return quit.done(); }));
    ASSERT_TRUE(quit.failure());
    try {
      std::rethrow_exception(quit.failure());
    } catch (const kessa::KessaFailure& failure) {
      EXPECT_EQ(failure.status(), kessa::KessaFailure::kConflict);
      EXPECT_EQ(failure.message(), "Import progress could not be saved on this computer.");
    }
    // The flag must drop after a failure, or the connection would stay marked as closing while the
    // app runs on. The remembered mounts stay as they were too.
    EXPECT_FALSE(model->session.closingConnection);
    EXPECT_EQ(settings_.get<std::vector<std::string>>(KessaModel::kMountedDrivesKey + endpoint()),
              before);
  }
}

TEST_F(KessaModelStartupTest, BrowserSignInConnectsAndStoresTheNewSession) {
  auto model = makeModel();
  int signedIn = 0;
  model->didSignIn = [&] { ++signedIn; };
  const std::vector<std::string> opened = startSignIn(*model);
  ASSERT_EQ(opened.size(), 1u);
  browserSignIn_.finish(callbackOf(opened[0]));
  ASSERT_TRUE(runUntil([&] { return !model->session.signingIn.get(); }));
  waitForMounts(*model);
  // The message is evaluated only when the check fails, so the error is dereferenced only when
  // there is one.
  EXPECT_FALSE(model->surfaces.error.get()) << *model->surfaces.error.get();
  ASSERT_TRUE(model->session.client.get());
  EXPECT_EQ(model->session.accountEmail.get(), "ada@example.com");
  EXPECT_EQ(signedIn, 1);
  const std::optional<Credentials::Connection> stored = Credentials(secrets_).load(endpoint());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, model->session.token());
  EXPECT_TRUE(stored->journalBinding);
  // A session in use that needs no sign-in starts none.
  model->signIn();
  EXPECT_FALSE(model->session.signingIn.get());
}

TEST_F(KessaModelStartupTest, CancellingWhileTheBrowserIsOpenShowsNothing) {
  auto model = makeModel();
  ASSERT_EQ(startSignIn(*model).size(), 1u);
  model->cancelSignIn();
  ASSERT_TRUE(runUntil([&] { return !model->session.signingIn.get(); }));
  EXPECT_FALSE(model->surfaces.error.get());
  EXPECT_FALSE(browserSignIn_.waiting());
  EXPECT_FALSE(model->session.client.get());
}

TEST_F(KessaModelStartupTest, AnAccountWithoutABindingIsRefusedBeforeConnecting) {
  // Replaces the profile from SetUp with one whose realm is empty. The browser part still
  // succeeds, so the refusal comes after the callback and before a client or a stored credential
  // exists.
  service_->model().setProfile({"6F9619FF-8B86-4011-B42D-00C04FC964FF", "ada@example.com", ""});
  auto model = makeModel();
  const std::vector<std::string> opened = startSignIn(*model);
  ASSERT_EQ(opened.size(), 1u);
  browserSignIn_.finish(callbackOf(opened[0]));
  ASSERT_TRUE(runUntil([&] { return !model->session.signingIn.get(); }));
  EXPECT_EQ(model->surfaces.error.get(), KessaModel::kUnverifiedAccount);
  EXPECT_FALSE(model->session.client.get());
  EXPECT_FALSE(Credentials(secrets_).load(endpoint()));
}

TEST_F(KessaModelStartupTest, AnAddressThatFailsItsCheckOpensNoBrowser) {
  auto model = makeModel();
  settings_.set(KessaModel::kEndpointKey, std::string("http://example.com"));
  int opened = 0;
  // The comma counts the call and still answers true, so an opened page would show in the count
  // and not as a browser failure.
  browser_ = [&opened](const std::string&) { return ++opened, true; };
  model->signIn();
  ASSERT_TRUE(runUntil([&] { return !model->session.signingIn.get(); }));
  EXPECT_TRUE(model->surfaces.error.get());
  EXPECT_EQ(opened, 0);
  EXPECT_FALSE(browserSignIn_.waiting());
}

TEST_F(KessaModelStartupTest, ABrowserThatWillNotOpenLeavesTheSignInWaitingWithItsAddress) {
  auto model = makeModel();
  settings_.set(KessaModel::kEndpointKey, endpoint());
  model->signIn();
  ASSERT_TRUE(runUntil([&] { return browserSignIn_.waiting(); }));
  // No failure: the page's address is offered, and the page opened elsewhere signs in.
  EXPECT_TRUE(model->session.signingIn.get());
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
  // With no browser_ set the page cannot open, and its address is published here instead. It must
  // be as good as the opened one: the same callback finishes the sign-in.
  const std::optional<BrowserSignIn::ManualPage> page = browserSignIn_.manualPage.get();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->failed);
  browserSignIn_.finish(callbackOf(page->address));
  ASSERT_TRUE(runUntil([&] { return !model->session.signingIn.get(); }));
  waitForMounts(*model);
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
  EXPECT_TRUE(model->session.client.get());
}

}  // namespace
}  // namespace varnex::testing
