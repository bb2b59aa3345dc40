#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/records/JournalIdentity.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/RoomyVolumes.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

using testing::endingOf;
using testing::errnoOf;
using testing::ServiceHarness;

TEST(KessaClientTest, ValidatedUrlAcceptsHttpsAndLoopbackHttpOnly) {
  const std::pair<const char*, const char*> accepted[] = {
      {"https://files.example.com", "https://files.example.com"},
      {"https://files.example.com/", "https://files.example.com/"},
      {"https://files.example.com:8443", "https://files.example.com:8443"},
      {"https://files.example.com:8443/", "https://files.example.com:8443/"},
      {"http://localhost", "http://localhost"},
      {"http://localhost:8790/", "http://localhost:8790/"},
      {"http://127.0.0.1:8790", "http://127.0.0.1:8790"},
      {"http://[::1]", "http://[::1]"},
      {"http://[::1]:8790/", "http://[::1]:8790/"},
      {" \t\n https://files.example.com \r\n\u3000", "https://files.example.com"},
  };
  for (const auto& [typed, url] : accepted) {
    EXPECT_EQ(endingOf([&] { EXPECT_EQ(KessaClient::validatedURL(typed), url); }), "ok") << typed;
  }

  const char* refused[] = {"",
                           "files.example.com",
                           "https://",
                           "https://files.example.com/api",
                           "https://files.example.com/?",
                           "https://files.example.com/?a=b",
                           "https://files.example.com#",
                           "https://files.example.com/#top",
                           "https://user@files.example.com",
                           "https://user:secret@files.example.com",
                           "http://files.example.com",
                           "http://127.0.0.2:8790",
                           "http://localhost.example.com",
                           "ftp://files.example.com",
                           "https://files example.com"};
  for (const char* typed : refused) {
    const std::string ending = endingOf([&] { KessaClient::validatedURL(typed); });
    EXPECT_TRUE(ending.starts_with("400 Use an HTTPS server address. ")) << typed << ": " << ending;
    EXPECT_NE(ending.find("http://127.0.0.1:8790"), std::string::npos) << typed;
  }
}

TEST(KessaClientTest, JournalIdentityFollowsTheBindingWhenThereIsOne) {
  ServiceHarness harness;
  const std::string endpoint = harness.service().url();
  const JournalAccountBinding binding =
      JournalAccountBinding::make(endpoint, "first-token", std::string(64, 'c'));

  KessaClient plain(endpoint, "first-token", std::nullopt, std::nullopt, std::nullopt);
  KessaClient bound(endpoint, "first-token", binding, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(plain.journalIdentity("D"), JournalIdentity::of(endpoint, "first-token", "D"));
  EXPECT_EQ(bound.journalIdentity("D"), JournalIdentity::of(binding, "D"));
  EXPECT_EQ(bound.journalBinding(), binding);
  EXPECT_FALSE(plain.journalBinding());
  EXPECT_NE(bound.journalIdentity(""), bound.journalIdentity("D"));
  EXPECT_EQ(harness.service().log().all().size(), 0u);
}

TEST(KessaClientTest, ABindingOfAnotherConnectionBuildsNothing) {
  ServiceHarness harness;
  const std::string endpoint = harness.service().url();
  const JournalAccountBinding binding =
      JournalAccountBinding::make(endpoint, "first-token", std::string(64, 'c'));
  const auto support = harness.folder() / "Support";
  for (const auto& [otherEndpoint, otherToken] :
       {std::pair{endpoint, std::string("renewed-token")},
        std::pair{endpoint + "/", std::string("first-token")}}) {
    EXPECT_EQ(endingOf([&] {
                KessaClient(otherEndpoint, otherToken, binding, harness.folder() / "network.json",
                            std::nullopt, ContentCacheLocation::managed(support));
              }),
              "409 The saved account identity does not match this connection. Sign in again.");
  }
  EXPECT_FALSE(std::filesystem::exists(support));
}

TEST(KessaClientTest, MakingAClientTouchesNoFile) {
  ServiceHarness harness;
  const auto support = harness.folder() / "Support";
  {
    KessaClient client(harness.service().url(), "t", harness.folder() / "network.json",
                       harness.folder() / "network-policy.json",
                       ContentCacheLocation::managed(support));
    EXPECT_TRUE(client.offlineFilesStore());
  }
  EXPECT_TRUE(std::filesystem::is_empty(harness.folder()));
}

// A managed client's stores reach the disk through the file system of its environment: a
// failure of that file system is each store's failure.
TEST(KessaClientTest, AManagedClientsStoresGoThroughItsFileSystem) {
  using Call = testing::FaultInjectingFileSystem::Call;
  ServiceHarness harness;
  std::filesystem::create_directories(harness.support());
  testing::FaultInjectingFileSystem files;
  RequestScheduler scheduler;
  TransferBudget budget;
  testing::RoomyVolumes volumes;
  KessaClient client(harness.service().url(), harness.service().token(), std::nullopt, std::nullopt,
                     ContentCacheLocation::managed(harness.support()),
                     KessaClient::Environment{.files = &files,
                                              .scheduler = &scheduler,
                                              .transferBudget = &budget,
                                              .memoryBudget = harness.memoryBudget(),
                                              .volumes = &volumes});
  client.driveCatalog(false);
  const struct {
    const char* store;
    Call call;
    std::function<void()> use;
  } cases[] = {
      {"the cross-process request slots", Call::lock, [&] { client.drives(); }},
      {"the saved drive list", Call::unlink, [&] { client.forgetDriveCatalog(); }},
      {"the offline copies", Call::stat, [&] { client.offlineCopies("drive"); }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.store);
    files.arm(each.call, 1, EIO, testing::FaultInjectingFileSystem::Persistence::persistent);
    EXPECT_EQ(errnoOf(each.use), EIO);
    EXPECT_TRUE(files.fired());
    files.disarm();
    EXPECT_NO_THROW(each.use());
  }
}

TEST(KessaClientTest, JoinAddsOneSlashAndNormalisesNothingElse) {
  const std::array<std::tuple<const char*, const char*, const char*>, 4> cases{
      {{"/", "a", "/a"}, {"", "a", "/a"}, {"/x", "a", "/x/a"}, {"/x/", "a", "/x//a"}}};
  for (const auto& [directory, name, path] : cases) {
    EXPECT_EQ(KessaClient::join(directory, name), path);
  }
}

}  // namespace
}  // namespace kessa
