// The mount setup sheet offscreen over the real helper: only the title, the message, "Done" and
// "Check again" show; "Check again" with mounting available closes the sheet and mounts the
// selected drive. And where the status panel opens under the tray icon.
#include <gtest/gtest.h>

#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/launcher/views/MountSetupView.h"
#include "VarnexKessa/shell/launcher/views/TrayItem.h"
#include "tests/VarnexKessa/shell/launcher/views/ViewFixture.h"

namespace varnex::testing {
namespace {

class MountSetupViewTest : public ViewFixture {};

TEST_F(MountSetupViewTest, CheckAgainClosesTheSheetAndMountsTheSelectedDrive) {
  build({});
  connect(*model_);
  const std::string drive = model_->selectedDrive.get();
  ASSERT_FALSE(model_->isMounted(drive));
  int closed = 0;
  MountSetupView sheet(*model_, true, [&] { ++closed; });
  EXPECT_EQ(sheet.extensionElements(), nullptr);
  // The check on showing finds the helper and says so, but leaves the sheet open.
  ASSERT_TRUE(runUntil([&] { return model_->mountAvailable.get(); }));
  settleQt();
  EXPECT_EQ(sheet.message().text().toStdString(), model_->extensionMessage.get());
  EXPECT_EQ(closed, 0);

  sheet.checkButton().click();
  ASSERT_TRUE(runUntil([&] { return closed == 1; }));
  ASSERT_TRUE(runUntil([&] { return model_->isMounted(drive); }));
  waitForMounts(*model_);
  sheet.doneButton().click();
  EXPECT_EQ(closed, 2);
  unmountAll();
}

TEST(TrayItemTest, ThePanelOpensUnderTheIconOrAtThePointerAndStaysOnScreen) {
  const QRect screen(0, 0, 1600, 900);
  const QSize panel(350, 500);
  // Under a tray icon at the top right: centred under it, pulled back onto the screen.
  EXPECT_EQ(TrayItem::placement(QRect(1560, 0, 24, 24), {0, 0}, panel, screen), QPoint(1250, 24));
  EXPECT_EQ(TrayItem::placement(QRect(400, 0, 24, 24), {0, 0}, panel, screen), QPoint(237, 24));
  // No geometry reported: at the pointer; near the bottom, above it.
  EXPECT_EQ(TrayItem::placement(QRect(), {100, 200}, panel, screen), QPoint(100, 200));
  EXPECT_EQ(TrayItem::placement(QRect(), {100, 880}, panel, screen), QPoint(100, 380));
}

}  // namespace
}  // namespace varnex::testing
