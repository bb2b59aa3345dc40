/*
 * Chooses one screen's visible area, then centres a panel of fixed width in it.
 */
#include "VarnexKessa/launcher/PanelPlacement.h"

namespace varnex {

ScreenRect PanelPlacement::place(const std::vector<ScreenArea>& screens, double cursorX,
                                 double cursorY, double height) {
  ScreenRect area = screens.empty() ? kFallback : screens.front().visible;
  for (const ScreenArea& screen : screens) {
    if (screen.frame.contains(cursorX, cursorY)) {
      area = screen.visible;
      break;
    }
  }
  // For kFallback, x is 720 - 355.5 = 364.5 and y is 0.23 * 900 = 207.
  return ScreenRect{area.x + area.width / 2 - kWidth / 2, area.y + kTopFraction * area.height,
                    kWidth, height};
}

}  // namespace varnex
