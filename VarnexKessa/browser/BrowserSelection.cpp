/*
 * Computes the selected set for clicks and marquee drags from what the caller passes in: the
 * display order for a range, the cells' frames for a marquee. Only a click moves the anchor, so
 * successive Shift clicks grow or shrink a range from one fixed end.
 */
#include "VarnexKessa/browser/BrowserSelection.h"

#include <algorithm>

namespace varnex {

namespace {

// Whether [lo, hi] of the marquee meets the frame's [start, end) on one axis. A marquee of no
// extent on that axis is a line, which meets what it lies in.
bool overlaps(double lo, double hi, double start, double end) {
  if (lo == hi) return lo >= start && lo < end;
  // Strict, so edges that merely touch do not count: a marquee over 0 to 10 misses a frame
  // starting at 10.
  return std::max(lo, start) < std::min(hi, end);
}

}  // namespace

BrowserSelection BrowserSelection::of(const std::vector<std::string>& ids) {
  BrowserSelection selection;
  selection.ids.insert(ids.begin(), ids.end());
  if (!ids.empty()) selection.anchor = ids.front();
  return selection;
}

void BrowserSelection::click(const std::string& id, const std::vector<std::string>& ordered,
                             bool command, bool shift) {
  if (shift && anchor) {
    const auto a = std::find(ordered.begin(), ordered.end(), *anchor);
    const auto b = std::find(ordered.begin(), ordered.end(), id);
    if (a != ordered.end() && b != ordered.end()) {
      // Puts the ends in display order, so a click above the anchor works too: with a, b, c, d,
      // anchor d and a click on b select b to d.
      const auto [first, last] = std::minmax(a, b);
      if (!command) ids.clear();
      ids.insert(first, last + 1);
      return;
    }
  }
  if (!command) {
    ids = {id};
  } else if (!ids.erase(id)) {
    ids.insert(id);
  }
  anchor = id;
}

void BrowserSelection::marquee(QPointF from, QPointF to,
                               const std::map<std::string, QRectF>& frames,
                               const std::set<std::string>& baseline, bool extending) {
  const double left = std::min(from.x(), to.x()), right = std::max(from.x(), to.x());
  const double top = std::min(from.y(), to.y()), bottom = std::max(from.y(), to.y());
  // Built afresh from the baseline on each call, so cells the marquee has drawn back from drop out
  // again.
  std::set<std::string> next = extending ? baseline : std::set<std::string>{};
  for (const auto& [id, frame] : frames) {
    const QRectF box = frame.normalized();
    if (overlaps(left, right, box.left(), box.right()) &&
        overlaps(top, bottom, box.top(), box.bottom()))
      next.insert(id);
  }
  ids = std::move(next);
}

}  // namespace varnex
