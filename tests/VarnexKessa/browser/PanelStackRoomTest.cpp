// The panel stack's room in the browser's region: in the corner at its height while it fits under
// the toolbar, else from the toolbar down, scrolling only below the least its panels show.
#include <gtest/gtest.h>

#include "VarnexKessa/browser/PanelStackRoom.h"

namespace varnex {
namespace {

TEST(PanelStackRoomTest, TheStackNeverReachesOverTheToolbarOnScreen) {
  struct Case {
    const char* what;
    int height, toolbarBottom, wanted, least;
    PanelStackRoom room;
  };
  const Case cases[] = {
      {"fits: the corner, at its height", 702, 150, 300, 100, {402, false}},
      {"just fits", 702, 150, 552, 500, {150, false}},
      {"too tall but can shrink: from the toolbar down", 702, 150, 900, 400, {150, false}},
      {"too tall even at its least: scrolls under the toolbar", 702, 150, 900, 600, {150, true}},
      {"the toolbar scrolled off: the whole region", 702, -80, 900, 600, {0, false}},
      {"the toolbar scrolled off, still too tall", 702, -80, 900, 800, {0, true}},
      {"the toolbar hidden", 702, 0, 300, 100, {402, false}},
      {"a region shorter than the toolbar's bottom", 120, 150, 300, 100, {120, true}},
      {"nothing to show", 702, 150, 0, 0, {702, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PanelStackRoom room = PanelStackRoom::place(c.height, c.toolbarBottom, c.wanted, c.least);
    EXPECT_EQ(room.top, c.room.top);
    EXPECT_EQ(room.scrolls, c.room.scrolls);
    EXPECT_GE(room.top, std::min(std::max(c.toolbarBottom, 0), c.height));
  }
}

}  // namespace
}  // namespace varnex
