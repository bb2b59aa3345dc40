// The mount setup sheet over the real helper: on Linux only the title, the message and the two
// buttons show; "Check again" without mounting leaves the sheet open, with it closes the sheet
// and mounts the selected drive.
#include <gtest/gtest.h>

#include "VarnexKessa/launcher/MountSetupPresenter.h"
#include "tests/VarnexKessa/model/ModelFixture.h"

namespace varnex {
namespace {

class MountSetupPresenterTest : public testing::ModelFixture {};

TEST_F(MountSetupPresenterTest, CheckAgainClosesAndMountsOnceMountingIsAvailable) {
  const auto model = makeModel();
  model->catalog.mountAvailable.set(false);
  connect(*model);
  const std::string drive = model->catalog.selectedDrive.get();
  ASSERT_FALSE(model->catalog.isMounted(drive));
  MountSetupPresenter presenter(*model, true);
  EXPECT_FALSE(presenter.showsExtensionElements());
  EXPECT_TRUE(MountSetupPresenter(*model, false).showsExtensionElements());

  // The check that runs on showing finds the helper but never closes the sheet itself.
  await(presenter.shown());
  EXPECT_TRUE(model->catalog.mountAvailable.get());
  EXPECT_FALSE(presenter.message().empty());

  int closed = 0;
  await(presenter.checkAgain([&] { ++closed; }));
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(runUntil([&] { return model->catalog.isMounted(drive); }));
  waitForMounts(*model);
  unmountAll();
}

}  // namespace
}  // namespace varnex
