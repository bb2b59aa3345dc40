// The selection's click and marquee operations, as a table of clicks from a starting selection,
// and marquees over a row of frames.
#include <gtest/gtest.h>

#include "VarnexKessa/browser/BrowserSelection.h"

namespace varnex {
namespace {

// Tests BrowserSelection as a plain value, with no widget or model. click() takes the entry
// clicked, the ids on show in order and the two modifier keys, and changes both the selected ids
// and the anchor from which Shift ranges are measured. marquee() takes two corners, the entries'
// frames and a baseline, and changes the ids while the anchor stays. The order of kShown is what a
// range runs along, so "/b" to "/d" takes in "/c".
const std::vector<std::string> kShown = {"/a", "/b", "/c", "/d", "/e"};

struct ClickCase {
  const char* what;
  BrowserSelection before;
  std::string id;
  bool command, shift;
  BrowserSelection after;
};

// The anchor need not be among the ids: a Ctrl click that deselects "/c" leaves "/c" as the
// anchor.
BrowserSelection sel(std::set<std::string> ids, std::optional<std::string> anchor) {
  return {std::move(ids), std::move(anchor)};
}

TEST(BrowserSelectionTest, AClickSelectsTogglesOrRangesFromTheAnchor) {
  // Shift replaces the selection with the range: with "/e" selected and the anchor at "/b", a
  // click on "/d" gives b, c, d and drops "/e". Ctrl+Shift keeps the rest. The anchor stays
  // through both, so the next range starts from the same entry. An anchor that is not on show
  // can't bound a range, and the click then acts as if Shift were not held.
  const ClickCase cases[] = {
      {"plain click selects one and anchors it", sel({"/a", "/b"}, "/a"), "/c", false, false,
       sel({"/c"}, "/c")},
      {"a second plain click moves both", sel({"/c"}, "/c"), "/e", false, false, sel({"/e"}, "/e")},
      {"Ctrl adds an unselected entry", sel({"/a"}, "/a"), "/c", true, false,
       sel({"/a", "/c"}, "/c")},
      {"Ctrl removes a selected one and still anchors it", sel({"/a", "/c"}, "/a"), "/c", true,
       false, sel({"/a"}, "/c")},
      {"Shift ranges from the anchor down, both included", sel({"/e"}, "/b"), "/d", false, true,
       sel({"/b", "/c", "/d"}, "/b")},
      {"Shift ranges upwards too; the anchor stays", sel({"/d"}, "/d"), "/b", false, true,
       sel({"/b", "/c", "/d"}, "/d")},
      {"Ctrl+Shift adds the range to the rest", sel({"/a", "/e"}, "/b"), "/c", true, true,
       sel({"/a", "/b", "/c", "/e"}, "/b")},
      {"Shift on the anchor itself selects the anchor", sel({"/a", "/b"}, "/b"), "/b", false, true,
       sel({"/b"}, "/b")},
      {"Shift with no anchor is a plain click", sel({"/a"}, std::nullopt), "/c", false, true,
       sel({"/c"}, "/c")},
      {"Shift with an anchor not on show is a plain click", sel({"/x"}, "/x"), "/c", false, true,
       sel({"/c"}, "/c")},
      {"Ctrl+Shift with an anchor not on show toggles", sel({"/a"}, "/gone"), "/c", true, true,
       sel({"/a", "/c"}, "/c")},
  };
  for (const ClickCase& c : cases) {
    // A copy, since click() changes the selection in place and the row's own stays as the start.
    BrowserSelection selection = c.before;
    selection.click(c.id, kShown, c.command, c.shift);
    EXPECT_EQ(selection, c.after) << c.what;
  }
}

TEST(BrowserSelectionTest, ShiftRangesAfterAControlClickMeasureFromTheDeselectedEntry) {
  // The first click leaves "/a" selected with the anchor on "/b". The range to "/d" then replaces
  // "/a", and the range to "/a" replaces "/c" and "/d".
  BrowserSelection selection = sel({"/a", "/b"}, "/a");
  selection.click("/b", kShown, true, false);  // removes /b, anchors there
  selection.click("/d", kShown, false, true);
  EXPECT_EQ(selection, sel({"/b", "/c", "/d"}, "/b"));
  selection.click("/a", kShown, false, true);  // still from /b
  EXPECT_EQ(selection, sel({"/a", "/b"}, "/b"));
}

TEST(BrowserSelectionTest, AShiftClickWithNothingOnShowIsAPlainClick) {
  BrowserSelection selection = sel({"/a"}, "/a");
  // With an empty list even the clicked entry is not found in it, so there is no range to build.
  selection.click("/a", {}, false, true);
  EXPECT_EQ(selection, sel({"/a"}, "/a"));
}

// Three 100 × 100 frames in a row, 12 apart: /a at 0, /b at 112, /c at 224.
const std::map<std::string, QRectF> kFrames = {{"/a", QRectF(0, 0, 100, 100)},
                                               {"/b", QRectF(112, 0, 100, 100)},
                                               {"/c", QRectF(224, 0, 100, 100)}};

TEST(BrowserSelectionTest, AMarqueeSelectsWhatItTouchesFromItsBaseline) {
  struct Case {
    const char* what;
    QPointF from, to;
    bool extending;
    std::set<std::string> ids;
  };
  // "/z" has no frame, so it can only come into a result from the baseline.
  const std::set<std::string> baseline = {"/z"};
  // The gap runs from x = 100 to 112, so a marquee from 102 to 110 touches neither neighbour. The
  // straight line has no height and must still select; QRectF::intersects() alone would answer
  // false for such an empty rectangle.
  const Case cases[] = {
      {"down and right over two", {50, 50}, {150, 60}, false, {"/a", "/b"}},
      {"up and left covers the same", {150, 60}, {50, 50}, false, {"/a", "/b"}},
      {"in the gap only", {102, 10}, {110, 90}, false, {}},
      {"a straight horizontal line across all three",
       {5, 50},
       {300, 50},
       false,
       {"/a", "/b", "/c"}},
      {"extending keeps the baseline", {230, 5}, {240, 20}, true, {"/z", "/c"}},
      {"extending over nothing is the baseline", {102, 5}, {110, 20}, true, {"/z"}},
  };
  for (const Case& c : cases) {
    // "/q" is in neither the frames nor the baseline, so it must vanish from the ids in each row
    // while it stays the anchor.
    BrowserSelection selection = sel({"/a", "/q"}, "/q");
    selection.marquee(c.from, c.to, kFrames, baseline, c.extending);
    EXPECT_EQ(selection.ids, c.ids) << c.what;
    EXPECT_EQ(selection.anchor, "/q") << c.what;
  }
}

TEST(BrowserSelectionTest, AShrinkingMarqueeDropsWhatItNoLongerTouches) {
  BrowserSelection selection;
  selection.marquee({5, 5}, {300, 50}, kFrames, {}, false);
  EXPECT_EQ(selection.ids, (std::set<std::string>{"/a", "/b", "/c"}));
  // The same start, now ending at x = 60, short of "/b" at 112. Each call works from the baseline
  // and not from the ids of the call before, which is what lets a marquee shrink.
  selection.marquee({5, 5}, {60, 50}, kFrames, {}, false);
  EXPECT_EQ(selection.ids, (std::set<std::string>{"/a"}));
}

TEST(BrowserSelectionTest, TheListFormAnchorsOnItsFirstId) {
  // The ids are kept as a set, in which "/a" sorts first; the anchor "/c" shows that the list's
  // own order decides.
  EXPECT_EQ(BrowserSelection::of({"/c", "/a"}), sel({"/a", "/c"}, "/c"));
  EXPECT_EQ(BrowserSelection::of({}), BrowserSelection{});
}

}  // namespace
}  // namespace varnex
