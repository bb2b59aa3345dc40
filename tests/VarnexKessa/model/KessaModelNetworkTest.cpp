// The network policy files and the network sample: the policy written to the support folder and
// every controller's private folder, a support folder that cannot be made, the recent uploads of
// a mounted drive read through the bounded private reader, and the rates of two samples.
#include <gtest/gtest.h>

#include "KessaCore/network/NetworkMetrics.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using Item = kessa::FileSyncActivity::Item;

// Checks how the model saves network limits and how it turns counters and upload records into the
// values it shows. A policy set on the model takes effect through `applyNetworkPolicy`, which
// writes it as a file for the support folder and for each mounted drive and remembers it in the
// settings. `sampleNetwork` reads the client's byte counters and the drives' records; a rate needs
// two samples, as it is the difference between them.
class KessaModelNetworkTest : public testing::ModelFixture {};

TEST_F(KessaModelNetworkTest, ThePolicyGoesToTheSupportFolderAndEveryController) {
  const auto model = makeModel();
  // Naming both drives as mounted last time, under this endpoint's key, makes `connect` bring up
  // both and not just one; it has to be stored before connecting.
  settings_.set(KessaModel::kMountedDrivesKey + endpoint(), driveIds_);
  connect(*model);
  tick(*model);
  const std::string third = service_->model().addDrive("Music");
  await(model->refresh());
  model->mountDrive(third, std::nullopt, false, false);
  // The third controller must still be starting when the policy is applied, or the test would
  // cover only drives that are already up.
  ASSERT_TRUE(model->catalog.mounts().at(third)->mounting());

  model->network.policy.set(kessa::NetworkPolicy::lowImpact);
  model->applyNetworkPolicy();
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
  // The file holds a JSON string, quotes included, while the setting below keeps the bare word.
  EXPECT_EQ(kessa::testing::readFile(support_ / "network-policy.json"), "\"lowImpact\"");
  for (const std::string& drive : {driveIds_[0], driveIds_[1], third}) {
    EXPECT_EQ(kessa::testing::readFile(support_ / "Mounts" / drive / "network-policy.json"),
              "\"lowImpact\"");
  }
  EXPECT_EQ(settings_.get<std::string>(KessaModel::kNetworkPolicyKey), "lowImpact");
  // Lets the mount that was under way finish before the test ends.
  waitForMounts(*model);
}

TEST_F(KessaModelNetworkTest, ASupportFolderThatCannotBeMadeWritesNothing) {
  // A regular file sits where the support directory is expected, so no directory can be made at
  // that path.
  kessa::testing::writeFile(folder_.path() / "plain", "a file");
  auto model = std::make_unique<KessaModel>(
      services_, ModelOptions{.supportDirectory = folder_.path() / "plain",
                              .nativeHelperDirectory = helpers_,
                              .mountRoot = mountRoot_,
                              .removeCredential = {}});
  model->network.policy.set(kessa::NetworkPolicy::lowImpact);
  model->applyNetworkPolicy();
  ASSERT_TRUE(model->surfaces.error.get());
  // Just the fixed beginning is compared, since the reason after it is not settled by this test.
  EXPECT_TRUE(model->surfaces.error.get()->starts_with("Could not save network limits: "))
      << *model->surfaces.error.get();
  // Limits that could not be written are not remembered either, so the settings never claim a
  // policy the files lack.
  EXPECT_EQ(settings_.get<std::string>(KessaModel::kNetworkPolicyKey), std::nullopt);
  EXPECT_EQ(kessa::testing::readFile(folder_.path() / "plain"), "a file");
}

TEST_F(KessaModelNetworkTest, RecentUploadsOfAMountedDriveAreReadPrivatelyAndBounded) {
  const auto model = makeModel();
  connect(*model);
  tick(*model);
  const fs::path record = support_ / "Mounts" / driveIds_[0] / "file-sync.json";
  const double now = clock_.wallSeconds();
  const auto item = [](std::string id, double updated, bool active, bool failed) {
    Item entry;
    entry.id = entry.name = id;
    entry.updated = updated;
    entry.active = active;
    entry.failed = failed;
    return entry;
  };
  kessa::Json items = kessa::Json::array();
  // A finished item shows for less than 6 s: 5.9 s old is in, 6 s is out. Failed and active items
  // stay however old, here 100 s and 50 s. The expected order, recent, active, failed, runs from
  // the newest update to the oldest.
  for (const Item& entry :
       {item("recent", now - 5.9, false, false), item("old", now - 6, false, false),
        item("failed", now - 100, false, true), item("active", now - 50, true, false)}) {
    items.push_back(entry.toJson());
  }
  kessa::testing::writeFile(record, kessa::json::write(items));
  await(model->sampleNetwork());
  std::vector<std::string> shown;
  for (const Item& entry : model->network.fileSyncItems.get()) shown.push_back(entry.id);
  EXPECT_EQ(shown, (std::vector<std::string>{"recent", "active", "failed"}));

  // Open to others, or over the bound: left out.
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
  };
  // Each case spoils one thing. The first has the same items as before with a wider mode. The
  // second is private and still valid JSON, as trailing spaces are allowed, but 1048576 of them
  // push it over the bound.
  const Case cases[] = {
      {"group readable", kessa::json::write(items), 0640},
      {"over 1 MiB", kessa::json::write(items) + std::string(1 << 20, ' '), 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record);
    kessa::testing::writeFile(record, c.content, c.mode);
    await(model->sampleNetwork());
    EXPECT_TRUE(model->network.fileSyncItems.get().empty());
  }
}

TEST_F(KessaModelNetworkTest, RatesAreTheDifferenceOverAtLeastATenthOfASecond) {
  const auto model = makeModel();
  model->catalog.mountAvailable.set(false);
  connect(*model);
  await(model->sampleNetwork());
  const std::int64_t before = model->network.traffic.get().receivedBytes;
  // The first sample takes the client's counter as it stands and serves as the baseline for the
  // next.
  EXPECT_EQ(before, model->session.client.get()->network().snapshot().receivedBytes);

  // Called for its traffic alone; the listing it returns is not used.
  model->session.client.get()->drives();
  const std::int64_t after = model->session.client.get()->network().snapshot().receivedBytes;
  ASSERT_GT(after, before);
  executor_.advance(0.05);
  // A follower hears each sample once, whole.
  std::vector<ModelNetwork::Traffic> heard;
  // Subscribing does not replay the current value: one sample later exactly one has been heard.
  Subscription following = model->network.traffic.subscribe(
      [&](const ModelNetwork::Traffic& traffic) { heard.push_back(traffic); });
  await(model->sampleNetwork());
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].receivedBytes, after);
  // Only 0.05 s passed, so the divisor is raised to 0.1: 500 bytes would give 5000 a second, not
  // 10000. The floor keeps two samples close together from showing a huge rate.
  EXPECT_EQ(heard[0].downloadRate, static_cast<std::int64_t>((after - before) / 0.1));

  // A full second without traffic brings the rate back to zero.
  executor_.advance(1);
  await(model->sampleNetwork());
  EXPECT_EQ(model->network.traffic.get().downloadRate, 0);
}

}  // namespace
}  // namespace varnex
