// The catalog's mounted fact over the real helper's FUSE mounts: it holds every drive the model
// mounted, with each listed drive saying so, and a mount taken down outside the app leaves it, and
// the listed drive, once the kernel announces the change, with no polling pass between.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/VarnexKessa/model/ModelFixture.h"

namespace varnex {
namespace {

class ModelCatalogTest : public testing::ModelFixture {};

std::set<std::string> listedAsMounted(const ModelCatalog& catalog) {
  std::set<std::string> drives;
  for (const ModelCatalog::DriveMount& entry : catalog.listed.get())
    if (entry.mounted) drives.insert(entry.drive.id);
  return drives;
}

TEST_F(ModelCatalogTest, TheMountedFactFollowsTheMountTable) {
  const auto model = makeModel();
  ModelCatalog& catalog = model->catalog;
  connect(*model);
  model->mountDrive(driveIds_[1], std::nullopt, false, false);
  waitForMounts(*model);
  tick(*model);
  const std::set<std::string> both(driveIds_.begin(), driveIds_.end());
  ASSERT_EQ(catalog.mounted.get(), both);
  EXPECT_EQ(listedAsMounted(catalog), both);
  for (const std::string& drive : driveIds_) {
    EXPECT_EQ(catalog.mountStatus(drive), ModelCatalog::kMounted) << drive;
    EXPECT_EQ(catalog.mountedPath(drive), catalog.mountPath(drive)) << drive;
  }

  std::vector<std::set<std::string>> followed;
  const Subscription following =
      catalog.mounted.subscribe([&](const std::set<std::string>& now) { followed.push_back(now); });
  const std::string taken = driveIds_[1];
  const std::string point = *catalog.mountPath(taken);
  const std::int64_t ticks = model->ticksForTesting();
  runner_.run(programs_.fusermount, {"-u", "-z", point});
  // The clock stays: only the table's announcement can bring the change in.
  ASSERT_TRUE(runUntil([&] { return !catalog.mounted.get().contains(taken); }));
  EXPECT_EQ(model->ticksForTesting(), ticks);
  EXPECT_EQ(catalog.mounted.get(), std::set<std::string>{driveIds_[0]});
  EXPECT_EQ(listedAsMounted(catalog), std::set<std::string>{driveIds_[0]});
  EXPECT_EQ(catalog.mountedPath(taken), std::nullopt);
  // Observers heard of the change once, and no change is heard of twice.
  EXPECT_EQ(followed, (std::vector<std::set<std::string>>{{driveIds_[0]}}));
  // The polling pass then drops the drive's controller; the fact stays as it was.
  tick(*model);
  EXPECT_FALSE(catalog.mounts().contains(taken));
  EXPECT_EQ(followed.size(), 1U);
}

}  // namespace
}  // namespace varnex
