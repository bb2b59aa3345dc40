// The model's own state: a construction that touches nothing, the perform wrapper, the error
// surfaces, and the saved-changes reload over the real store.
#include <gtest/gtest.h>

#include <filesystem>

#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::KessaFailure;

class KessaModelStateTest : public testing::ModelFixture {
 protected:
  // An action that waits one tick of the clock and then ends as `outcome` says.
  MainTask actionThat(std::function<void()> outcome) {
    auto pause = sleepFor(1);
    co_await pause;
    outcome();
  }
};

TEST_F(KessaModelStateTest, ConstructionTouchesNothingAndReadsItsSettings) {
  // The saved text differs from the accepted one only in its capital L, and it must fall back to
  // balanced without an error. The policy and the set-up flag come from two different stores.
  settings_.set(KessaModel::kNetworkPolicyKey, std::string("LowImpact"));
  preferences_.set(KessaModel::kSetupCompletedKey, true);
  const auto model = makeModel();
  // The fixture itself creates the home folder but neither the support folder nor the mount root,
  // so either of them existing here would be the model's doing.
  EXPECT_TRUE(fs::is_empty(home_));
  EXPECT_FALSE(fs::exists(support_));
  EXPECT_FALSE(fs::exists(mountRoot_));
  EXPECT_TRUE(service_->log().all().empty());
  EXPECT_EQ(clientsMade_, 0);
  EXPECT_EQ(secrets_.size(), 0u);
  EXPECT_TRUE(desktop_.calls.empty());
  EXPECT_TRUE(confirm_.alerts.empty());
  EXPECT_EQ(activity_.asked, 0);
  // Only the exact text is the low-impact mode.
  EXPECT_EQ(model->network.policy.get(), kessa::NetworkPolicy::balanced);
  EXPECT_TRUE(model->catalog.setupCompleted.get());
  EXPECT_EQ(model->surfaces.status.get(), "Ready");
  EXPECT_EQ(model->policyURL(), support_ / "network-policy.json");

  settings_.set(KessaModel::kNetworkPolicyKey, std::string("lowImpact"));
  EXPECT_EQ(makeModel()->network.policy.get(), kessa::NetworkPolicy::lowImpact);
}

TEST_F(KessaModelStateTest, PerformRunsOneActionAtATimeAndSortsItsFailures) {
  const auto model = makeModel();
  std::vector<bool> busy;
  // The subscription reports changes only, not the value at the time of subscribing: the list
  // below starts with true, with no false before it.
  const Subscription watch =
      model->surfaces.busy.subscribe([&](bool value) { busy.push_back(value); });
  int ran = 0;
  model->run(model->perform([&] { return actionThat([&] { ++ran; }); }));
  executor_.runUntilIdle();
  // The first action is still asleep, as the clock has not moved, so this one is dropped and not
  // queued. ran ends at 1; a queued second action would make it 11, and busy would go up twice.
  model->run(model->perform([&] { return actionThat([&] { ran += 10; }); }));
  executor_.runUntilIdle();
  executor_.advance(1);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));

  // An earlier error is planted to tell the outcomes apart: a cancellation leaves it and changes
  // only the status, whereas saved changes that need a review clear it and open their own view.
  model->surfaces.error.set("Earlier");
  model->run(model->perform([&] { return actionThat([] { throw kessa::Cancelled(); }); }));
  executor_.runUntilIdle();
  executor_.advance(1);
  EXPECT_EQ(model->surfaces.status.get(), "Cancelled");
  EXPECT_EQ(model->surfaces.error.get(), "Earlier");

  model->run(model->perform([&] { return actionThat([] { throw SavedChangesRequireReview(); }); }));
  executor_.runUntilIdle();
  executor_.advance(1);
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);
  EXPECT_TRUE(model->surfaces.showSavedChanges.get());
  EXPECT_EQ(model->surfaces.status.get(), "Review changes saved on this computer");

  // An ordinary failure shows its own message as the error, and busy must drop after it or no
  // later action could run.
  model->run(model->perform([&] {
    return actionThat([] { throw KessaFailure(KessaFailure::kConflict, "Busy drive."); });
  }));
  executor_.runUntilIdle();
  executor_.advance(1);
  EXPECT_EQ(model->surfaces.error.get(), "Busy drive.");
  EXPECT_FALSE(model->surfaces.busy.get());
}

TEST_F(KessaModelStateTest, ErrorsShowOnTheActiveSurfaceOnly) {
  const auto model = makeModel();
  model->surfaces.error.set("Failed");
  model->surfaces.activeSurface.set(AppSurface::search);
  model->surfaces.showConnection.set(true);
  // While the connection view is up, an active search surface does not present the error, and the
  // workspace does not step in for it.
  EXPECT_FALSE(model->presentsError(AppSurface::search));
  EXPECT_FALSE(model->presentsError(AppSurface::workspace));
  model->surfaces.showConnection.set(false);
  EXPECT_TRUE(model->presentsError(AppSurface::search));
  // A surface that does not present the error cannot dismiss it, so closing one view does not
  // swallow a message meant for another.
  model->dismissError(AppSurface::workspace);
  EXPECT_EQ(model->surfaces.error.get(), "Failed");
  model->surfaces.activeSurface.set(AppSurface::workspace);
  // Unlike search, the workspace presents the error with the connection view up.
  model->surfaces.showConnection.set(true);
  EXPECT_TRUE(model->presentsError(AppSurface::workspace));
  model->dismissError(AppSurface::workspace);
  EXPECT_EQ(model->surfaces.error.get(), std::nullopt);

  model->changed("d");
  model->changed("d");
  // A drive not seen before counts from zero, so two changes give 2.
  EXPECT_EQ(model->catalog.contentRevision.get().at("d"), 2);
}

TEST_F(KessaModelStateTest, SavedChangesReloadNotifiesOnlyChangesAndReportsFailures) {
  const auto model = makeModel();
  connect(*model);
  // Loads the list once before subscribing, so that the first fill is not counted as a
  // notification.
  await(model->refreshSavedChanges());
  int notified = 0;
  const Subscription watch = model->saved.savedChanges.subscribe([&](const auto&) { ++notified; });

  // A store that cannot list its root: the issue, the list kept.
  const auto before = model->saved.savedChanges.get();
  fs::rename(support_ / "Mounts", support_ / "Mounts.away");
  // A plain file under the folder's name makes the listing fail, while the real folder waits
  // beside it unharmed.
  kessa::testing::writeFile(support_ / "Mounts", "not a folder");
  await(model->refreshSavedChanges());
  ASSERT_TRUE(model->saved.savedChangesIssue.get());
  EXPECT_TRUE(model->saved.savedChangesIssue.get()->starts_with(
      "Could not check changes saved on this computer. "))
      << *model->saved.savedChangesIssue.get();
  // Something must follow the fixed opening: the reason for the failure.
  EXPECT_GT(model->saved.savedChangesIssue.get()->size(),
            std::string("Could not check changes saved on this computer. ").size());
  // A failed check must not read as nothing saved, so this answers true while the issue stands.
  EXPECT_TRUE(model->saved.hasSavedChanges());

  // An equal list: no notification, the issue cleared.
  fs::remove(support_ / "Mounts");
  // The plain file has to be gone first, because a rename cannot put a folder in place of a file.
  fs::rename(support_ / "Mounts.away", support_ / "Mounts");
  await(model->refreshSavedChanges());
  EXPECT_EQ(model->saved.savedChanges.get(), before);
  // Covers both reloads, the failed one and the one that found an equal list.
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(model->saved.savedChangesIssue.get(), std::nullopt);
}

}  // namespace
}  // namespace varnex
