#include <gtest/gtest.h>

#include <limits>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/catalog/DriveCatalog.h"
#include "KessaCore/client/catalog/SavedDriveCatalog.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/ServiceHarness.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::endingOf;
using testing::Fault;
using testing::FaultPlan;
using testing::ServiceHarness;

constexpr const char* kUnverified =
    "422 The saved drive list could not be verified. Reconnect to refresh it.";

Drive drive(int number) {
  char id[33];
  std::snprintf(id, sizeof id, "%032x", number);
  return Drive{.id = id, .name = "Drive " + std::to_string(number), .size = 1, .files = 1};
}

TEST(DriveCatalogTest, ValidateRefusesImplausibleLists) {
  const auto with = [](auto change) {
    DriveCatalog catalog{.drives = {drive(1), drive(2)}, .savedAt = Date{1000}};
    change(catalog);
    return endingOf([&] { catalog.validate(); });
  };
  EXPECT_EQ(with([](DriveCatalog&) {}), "ok");
  EXPECT_EQ(with([](DriveCatalog& c) { c.drives[1].id = c.drives[0].id; }), kUnverified);
  EXPECT_EQ(with([](DriveCatalog& c) { c.drives[1].id = "drive-two"; }), kUnverified);
  EXPECT_EQ(with([](DriveCatalog& c) { c.drives[1].name = ""; }), kUnverified);
  EXPECT_EQ(with([](DriveCatalog& c) { c.drives[1].name = std::string(4096, 'n'); }), "ok");
  EXPECT_EQ(with([](DriveCatalog& c) { c.drives[1].name = std::string(4097, 'n'); }), kUnverified);
  EXPECT_EQ(with([](DriveCatalog& c) { c.drives[1].size = -1; }), kUnverified);
  EXPECT_EQ(with([](DriveCatalog& c) { c.drives[1].files = -1; }), kUnverified);
  EXPECT_EQ(
      with([](DriveCatalog& c) { c.savedAt = Date{std::numeric_limits<double>::infinity()}; }),
      kUnverified);
  EXPECT_EQ(with([](DriveCatalog& c) { c.savedAt = Date{std::nan("")}; }), kUnverified);
}

TEST(DriveCatalogTest, EveryKeyIsRequiredWhenRead) {
  const Json saved = DriveCatalog{.drives = {drive(1)}, .savedAt = Date{12.5}}.toJson();
  EXPECT_EQ(saved, (Json{{"drives", {drive(1).toJson()}}, {"savedAt", 12.5}, {"offline", false}}));
  for (const char* key : {"drives", "savedAt", "offline"}) {
    Json missing = saved;
    missing.erase(key);
    EXPECT_THROW(DriveCatalog::fromJson(missing), DecodingError) << key;
  }
  Json textDate = saved;
  textDate["savedAt"] = "yesterday";
  EXPECT_THROW(DriveCatalog::fromJson(textDate), DecodingError);
}

class SavedCatalogTest : public ::testing::Test {
 protected:
  void serveDrives(int count) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) list.push_back(drive(i).toJson());
    harness_.service().inject(FaultPlan::procedure("drives"), Fault::reply(200, json::write(list)));
  }
  std::filesystem::path file() const {
    return SavedDriveCatalog(harness_.support(), client_->journalIdentity("")).file();
  }
  // The saved list answers when the connection is down.
  DriveCatalog offline() {
    HttpTimeouts impatient{.idleSeconds = 0.3};
    auto down = harness_.managedClient(impatient);
    harness_.service().inject(FaultPlan::procedure("drives"), Fault::delay(3));
    return down->driveCatalog(true);
  }

  ServiceHarness harness_;
  std::unique_ptr<KessaClient> client_ = harness_.managedClient();
};

TEST_F(SavedCatalogTest, AFreshListIsSavedAndAnswersWhileTheServiceIsOutOfReach) {
  harness_.service().model().addDrive("Work");
  const DriveCatalog fresh = client_->driveCatalog(true);
  EXPECT_FALSE(fresh.offline);
  ASSERT_EQ(fresh.drives.size(), 1u);
  EXPECT_EQ(testing::modeOf(file()), 0600);
  EXPECT_EQ(testing::modeOf(file().parent_path()), 0700);
  EXPECT_FALSE(json::parse(testing::readFile(file()))["offline"]);

  const DriveCatalog saved = offline();
  EXPECT_TRUE(saved.offline);
  EXPECT_EQ(saved.drives, fresh.drives);
  EXPECT_EQ(saved.savedAt, fresh.savedAt);
  // Answering from the file does not rewrite it.
  EXPECT_FALSE(json::parse(testing::readFile(file()))["offline"]);
}

TEST_F(SavedCatalogTest, TenThousandDrivesAreKeptAndOneMoreIsRefused) {
  serveDrives(10'000);
  EXPECT_EQ(client_->driveCatalog(true).drives.size(), 10'000u);
  EXPECT_EQ(offline().drives.size(), 10'000u);

  std::filesystem::remove(file());
  serveDrives(10'001);
  EXPECT_EQ(endingOf([&] { client_->driveCatalog(true); }), kUnverified);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SavedCatalogTest, ARefusedAccountLosesItsSavedList) {
  client_->driveCatalog(true);
  ASSERT_TRUE(std::filesystem::exists(file()));
  harness_.service().inject(FaultPlan::procedure("drives"), Fault::error(401, "Sign in again."));
  EXPECT_EQ(endingOf([&] { client_->driveCatalog(true); }), "remote 401 Sign in again.");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(endingOf([&] { offline(); }), "transport");
}

TEST_F(SavedCatalogTest, OnlyAnUnreachableServiceOpensTheFile) {
  client_->driveCatalog(true);
  harness_.service().inject(FaultPlan::procedure("drives"), Fault::error(503, "Down."));
  EXPECT_EQ(endingOf([&] { client_->driveCatalog(true); }), "remote 503 Down.");

  auto down = harness_.managedClient(HttpTimeouts{.idleSeconds = 0.3});
  harness_.service().inject(FaultPlan::procedure("drives"), Fault::delay(3));
  EXPECT_EQ(endingOf([&] { down->driveCatalog(false); }), "transport");

  auto unmanaged = harness_.client(std::nullopt, HttpTimeouts{.idleSeconds = 0.3});
  harness_.service().inject(FaultPlan::procedure("drives"), Fault::delay(3));
  EXPECT_EQ(endingOf([&] { unmanaged->driveCatalog(true); }), "transport");
  unmanaged->forgetDriveCatalog();
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(SavedCatalogTest, ASavedFileThatCannotBeTrustedIsTheFailure) {
  client_->driveCatalog(true);
  const std::string good = testing::readFile(file());
  const std::pair<std::string, std::string> cases[] = {
      {std::string(SavedDriveCatalog::kMaximumFileBytes + 1, ' '), "errno EINVAL"},
      {R"({"drives": [], "savedAt": 1})", "decoding"},
      {R"({"drives": [{"id": "x", "name": "n", "size": 1, "files": 1}], "savedAt": 1,
           "offline": false})",
       kUnverified},
  };
  for (const auto& [content, ending] : cases) {
    testing::writeFile(file(), content);
    EXPECT_EQ(endingOf([&] { offline(); }), ending);
  }
  // A file of exactly the largest size is read.
  std::string padded = good + std::string(SavedDriveCatalog::kMaximumFileBytes - good.size(), ' ');
  testing::writeFile(file(), padded);
  EXPECT_TRUE(offline().offline);
}

// The saved list's every file call goes through the file system it was given: a failing disk at
// the replace keeps the list saved before, one at the removal keeps the file and says so, and a
// file that reads as another user's is refused rather than trusted.
TEST(SavedDriveCatalogTest, TheFileIsReachedOnlyThroughItsFileSystem) {
  using Call = testing::FaultInjectingFileSystem::Call;
  testing::TemporaryDirectory support;
  testing::FaultInjectingFileSystem files;
  const SavedDriveCatalog catalog(support.path(), "identity", files);
  EXPECT_FALSE(catalog.exists());
  catalog.save(DriveCatalog{.drives = {drive(1)}, .savedAt = Date{1}});
  ASSERT_TRUE(catalog.exists());

  files.arm(Call::rename, 1);
  EXPECT_THROW(catalog.save(DriveCatalog{.drives = {drive(2)}, .savedAt = Date{2}}),
               std::system_error);
  EXPECT_EQ(catalog.load().drives, std::vector<Drive>{drive(1)});

  files.pose(catalog.file(), 65534, std::nullopt);
  EXPECT_THROW(catalog.load(), std::system_error);
  files.pose(catalog.file(), std::nullopt, std::nullopt);

  files.arm(Call::unlink, 1);
  EXPECT_THROW(catalog.forget(), std::system_error);
  EXPECT_TRUE(catalog.exists());
  catalog.forget();
  EXPECT_FALSE(catalog.exists());
  EXPECT_FALSE(std::filesystem::exists(catalog.file()));
}

}  // namespace
}  // namespace kessa
