// The panel's place: centred on the visible area of the screen under the pointer, its top 23 %
// down that area; the primary screen when the pointer is on none; the fallback without screens.
#include <gtest/gtest.h>

#include "VarnexKessa/launcher/PanelPlacement.h"

namespace varnex {
namespace {

TEST(PanelPlacementTest, TheScreenUnderThePointerTheFirstOneOrTheFallback) {
  // Two screens side by side; the first has a 30-point bar on top.
  const std::vector<ScreenArea> screens = {
      {.frame = {0, 0, 1280, 800}, .visible = {0, 30, 1280, 770}},
      {.frame = {1280, 0, 1920, 1080}, .visible = {1280, 0, 1920, 1040}},
  };
  EXPECT_EQ(PanelPlacement::place(screens, 2000, 500, 66),
            (ScreenRect{1280 + 960 - 355.5, 0.23 * 1040, 711, 66}));
  EXPECT_EQ(PanelPlacement::place(screens, 10, 10, 191),
            (ScreenRect{640 - 355.5, 30 + 0.23 * 770, 711, 191}));
  // A pointer outside every screen (between edges, or a stale position) uses the first.
  EXPECT_EQ(PanelPlacement::place(screens, -50, 5000, 66),
            (ScreenRect{640 - 355.5, 30 + 0.23 * 770, 711, 66}));
  EXPECT_EQ(PanelPlacement::place({}, 0, 0, 66), (ScreenRect{720 - 355.5, 0.23 * 900, 711, 66}));
}

}  // namespace
}  // namespace varnex
