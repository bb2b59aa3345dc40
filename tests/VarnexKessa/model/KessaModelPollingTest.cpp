// The polling loop on the manual clock: the first tick after 2 s, the events cursor, one request
// per polled drive, the back-off over consecutive failures of the service double, a refused
// session that stops the service checks, and the mount pass over a helper killed by the test and
// a mount taken down behind the model's back.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::Fault;
using kessa::testing::FaultPlan;

class KessaModelPollingTest : public testing::ModelFixture {
 protected:
  std::vector<kessa::Json> events() const {
    std::vector<kessa::Json> asked;
    for (const auto& request : service_->log().calls("events")) asked.push_back(request.json());
    return asked;
  }
  static std::int64_t revisionOf(const KessaModel& model, const std::string& drive) {
    const auto found = model.catalog.contentRevision.get().find(drive);
    return found == model.catalog.contentRevision.get().end() ? 0 : found->second;
  }
  // A model connected with nothing to mount: only the selected drive is polled.
  std::unique_ptr<KessaModel> connectedWithoutMounts(
      std::optional<kessa::JournalAccountBinding> binding = std::nullopt) {
    auto model = makeModel();
    model->catalog.mountAvailable.set(false);
    connect(*model, kToken, false, std::move(binding));
    service_->clearLog();
    return model;
  }
};

TEST_F(KessaModelPollingTest, TicksEveryTwoSecondsAndFollowsTheEventsCursor) {
  const auto model = makeModel();
  connect(*model);
  service_->clearLog();
  const std::string drive = driveIds_[0];  // mounted and selected
  ASSERT_EQ(model->catalog.selectedDrive.get(), drive);

  executor_.advance(1.9);
  EXPECT_TRUE(events().empty());
  tick(*model);
  ASSERT_EQ(events().size(), 1u);  // asked once though mounted and selected
  EXPECT_EQ(events()[0]["drive"], drive);
  EXPECT_EQ(events()[0]["since"], 0);
  EXPECT_EQ(model->catalog.mountStatus(drive), ModelCatalog::kMounted);
  EXPECT_EQ(model->surfaces.status.get(), "Connected");

  service_->model().addFile(drive, "/a.txt", kessa::bytesOf("a"));
  service_->model().addFile(drive, "/b.txt", kessa::bytesOf("b"));
  const auto revision = revisionOf(*model, drive);
  // From here the mounted drive's journal host asks "events" too, to tell the echoes of its own
  // uploads apart, so the model's asks are told by what they carry.
  tick(*model);
  const std::int64_t cursor = model->catalog.cursors().at(drive);
  EXPECT_GT(cursor, 0);
  EXPECT_EQ(model->catalog.contentRevision.get().at(drive), revision + 1);
  EXPECT_FALSE(service_->log().calls("drives").empty());  // the catalog reloaded after changes
  service_->clearLog();
  tick(*model);
  const auto asked = events();
  EXPECT_TRUE(std::any_of(asked.begin(), asked.end(),
                          [&](const kessa::Json& request) { return request["since"] == cursor; }));
}

TEST_F(KessaModelPollingTest, FailuresBackOffUpToThirtyTwoSecondsAndASuccessResets) {
  const auto model = connectedWithoutMounts();
  service_->inject(FaultPlan::procedure("events"), Fault::error(500, "Down.").repeated(6));
  std::vector<double> asked;  // clock times of the checks
  const double start = clock_.monotonicSeconds();
  while (asked.size() < 8) {
    const std::size_t before = events().size();
    tick(*model);
    if (events().size() > before) asked.push_back(clock_.monotonicSeconds() - start);
    ASSERT_LT(clock_.monotonicSeconds() - start, 400);
  }
  std::vector<double> waits;
  for (std::size_t i = 1; i < asked.size(); ++i) waits.push_back(asked[i] - asked[i - 1]);
  // Six failures: 2, 4, 8, 16, 32, 32; then a success, and the next check 2 s later.
  EXPECT_EQ(waits, (std::vector<double>{2, 4, 8, 16, 32, 32, 2}));
  EXPECT_EQ(model->surfaces.status.get(), "Connected");
}

TEST_F(KessaModelPollingTest, ARefusedBoundSessionAsksForSignInAndStopsTheServiceChecks) {
  const auto model = connectedWithoutMounts(bindingOf(kToken));
  ASSERT_FALSE(fs::is_empty(support_ / "OfflineConnections"));
  service_->inject(FaultPlan::procedure("events"), Fault::error(401, "Signed out."));
  tick(*model);
  EXPECT_TRUE(model->session.needsSignIn.get());
  EXPECT_EQ(model->surfaces.status.get(), "Sign in again to continue uploading");
  EXPECT_TRUE(fs::is_empty(support_ / "OfflineConnections"));
  const std::size_t asked = events().size();
  const std::int64_t ticks = model->ticksForTesting();
  for (int i = 0; i < 20; ++i) tick(*model);
  EXPECT_EQ(events().size(), asked);
  EXPECT_EQ(model->ticksForTesting(), ticks + 20);  // the local work goes on
}

TEST_F(KessaModelPollingTest, AKilledHelperInterruptsTheDriveAndAVanishedMountIsForgotten) {
  const auto model = makeModel();
  settings_.set(KessaModel::kMountedDrivesKey + endpoint(), driveIds_);
  connect(*model);
  tick(*model);
  ASSERT_TRUE(model->catalog.isMounted(driveIds_[0]) && model->catalog.isMounted(driveIds_[1]));
  const std::string bookmarks =
      kessa::testing::readFile(home_ / ".config" / "gtk-3.0" / "bookmarks");
  const std::string gone = *model->catalog.mountPath(driveIds_[1]);
  ASSERT_NE(bookmarks.find(SidebarEntries::fileUri(gone)), std::string::npos);

  // The helper killed: its mount stays behind without a session.
  const pid_t helper = sessionPid(driveIds_[0]);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  ASSERT_TRUE(kessa::testing::eventually([&] { return ::kill(helper, 0) != 0; }));
  // Taken down behind the model's back.
  ASSERT_EQ(runner_.run(programs_.fusermount, {"-u", "-z", gone}).status, 0);
  const auto revision = revisionOf(*model, driveIds_[1]);
  tick(*model);
  EXPECT_EQ(model->catalog.mountStatus(driveIds_[0]), KessaModel::kInterrupted);
  EXPECT_EQ(model->catalog.mountStatus(driveIds_[1]), ModelCatalog::kNotMounted);
  EXPECT_TRUE(model->catalog.mounts().empty());
  EXPECT_EQ(settings_.get<std::vector<std::string>>(KessaModel::kMountedDrivesKey + endpoint()),
            std::vector<std::string>{});
  EXPECT_EQ(kessa::testing::readFile(home_ / ".config" / "gtk-3.0" / "bookmarks")
                .find(SidebarEntries::fileUri(gone)),
            std::string::npos);
  EXPECT_EQ(model->catalog.contentRevision.get().at(driveIds_[1]), revision + 1);
}

}  // namespace
}  // namespace varnex
