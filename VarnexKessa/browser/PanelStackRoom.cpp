/*
 * Works out the top edge of a bottom-aligned stack, and whether it scrolls, from four heights.
 */
#include "VarnexKessa/browser/PanelStackRoom.h"

#include <algorithm>

namespace varnex {

PanelStackRoom PanelStackRoom::place(int regionHeight, int toolbarBottom, int wanted, int least) {
  const int height = std::max(regionHeight, 0);
  const int under = std::clamp(toolbarBottom, 0, height);
  // With height 600 and toolbar 50, wanted 200 gives top 400, and wanted 700 gives 50.
  const int top = std::max(height - std::max(wanted, 0), under);
  return {.top = top, .scrolls = height - top < least};
}

}  // namespace varnex
