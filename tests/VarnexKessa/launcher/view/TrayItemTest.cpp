// Where the status panel opens under the tray icon: under it, or at the pointer when the tray
// reports no geometry, and always on the screen.
#include <gtest/gtest.h>

#include "VarnexKessa/launcher/view/TrayItem.h"

namespace varnex {
namespace {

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
}  // namespace varnex
