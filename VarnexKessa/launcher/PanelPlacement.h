// Where the search panel goes when it is shown: centred on the visible area of the screen under
// the pointer, its top edge 23 % of that area's height below the area's top. Rectangles use
// Qt's screen coordinates (y grows downwards). Pure functions; safe for concurrent use.
#pragma once

#include <vector>

namespace varnex {

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool contains(double px, double py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct ScreenArea {
  ScreenRect frame;    // the whole screen
  ScreenRect visible;  // without panels and docks
};

class PanelPlacement {
 public:
  static constexpr double kWidth = 711;
  static constexpr double kTopFraction = 0.23;
  // The area used when there is no screen at all.
  static constexpr ScreenRect kFallback{0, 0, 1440, 900};

  // The panel's frame for `height`: on the first screen (in `screens`' order, the primary one
  // first) whose frame holds the cursor, else the first screen, else kFallback.
  static ScreenRect place(const std::vector<ScreenArea>& screens, double cursorX, double cursorY,
                          double height);
};

}  // namespace varnex
