// Where the browser's panel stack stands in its region, without Qt: in the bottom-trailing corner
// at the height its panels ask for while that fits under the toolbar, else from the toolbar's
// bottom edge down, its panels shrinking into that room and, below the least they can show,
// scrolling within it. It never reaches over the toolbar while the toolbar is on screen; scrolled
// off (or hidden) the toolbar leaves the whole region to the stack.
#pragma once

namespace varnex {

struct PanelStackRoom {
  int top = 0;           // the stack's top edge in the region; it reaches to the region's bottom
  bool scrolls = false;  // its panels scroll within it

  // `regionHeight` the region's height; `toolbarBottom` the toolbar's bottom edge in the region
  // (at most 0 while it is off screen or hidden); `wanted` and `least` the heights the stack asks
  // for and the least its panels can show.
  static PanelStackRoom place(int regionHeight, int toolbarBottom, int wanted, int least);

  bool operator==(const PanelStackRoom&) const = default;
};

}  // namespace varnex
