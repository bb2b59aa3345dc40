// The mount setup sheet offscreen over the real helper: only the title, the message, "Done" and
// "Check again" show; "Check again" with mounting available closes the sheet and mounts the
// selected drive.
#include <gtest/gtest.h>

#include "VarnexKessa/launcher/view/MountSetupView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "tests/VarnexKessa/launcher/view/ViewFixture.h"

namespace varnex::testing {
namespace {

class MountSetupViewTest : public ViewFixture {};

TEST_F(MountSetupViewTest, CheckAgainClosesTheSheetAndMountsTheSelectedDrive) {
  build({});
  connect(*model_);
  const std::string drive = model_->catalog.selectedDrive.get();
  ASSERT_FALSE(model_->catalog.isMounted(drive));
  int closed = 0;
  MountSetupView sheet(*model_, true, [&] { ++closed; });
  EXPECT_EQ(sheet.extensionElements(), nullptr);
  // The check on showing finds the helper and says so, but leaves the sheet open.
  ASSERT_TRUE(runUntil([&] { return model_->catalog.mountAvailable.get(); }));
  settleQt();
  EXPECT_EQ(sheet.message().text().toStdString(), model_->catalog.extensionMessage.get());
  EXPECT_EQ(closed, 0);

  sheet.checkButton().click();
  ASSERT_TRUE(runUntil([&] { return closed == 1; }));
  ASSERT_TRUE(runUntil([&] { return model_->catalog.isMounted(drive); }));
  waitForMounts(*model_);
  sheet.doneButton().click();
  EXPECT_EQ(closed, 2);
  unmountAll();
}

}  // namespace
}  // namespace varnex::testing
