// Which entries of the folder on show are selected, by id (an entry's path), and the entry a
// Shift range is measured from, with the two ways the user changes it: a click on one entry and a
// rubber band (marquee) over the cells' frames. A plain value of the main thread; ids are never
// matched against a listing, so it may name entries no longer on show.
#pragma once

#include <QPointF>
#include <QRectF>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varnex {

struct BrowserSelection {
  std::set<std::string> ids;
  std::optional<std::string> anchor;

  // The list form: the ids become the set and the first of them the anchor; an empty list gives
  // the empty selection.
  static BrowserSelection of(const std::vector<std::string>& ids);

  // A click on `id` with the entries on show in display order `ordered`. With `shift`, an anchor,
  // and both the anchor and `id` in `ordered`, the ids between them (first occurrences, both
  // included) become the selection, or are added to it with `command`; the anchor stays. Any other
  // click selects `id` alone, or toggles it with `command`, and makes it the anchor (also when the
  // toggle removed it).
  void click(const std::string& id, const std::vector<std::string>& ordered, bool command,
             bool shift);

  // A marquee spanning `from` and `to` (any two corners) over `frames`, the cells' rectangles in
  // the same coordinates: the ids whose frame the marquee touches become the selection, or are
  // added to `baseline` with `extending`. The anchor stays. A marquee of no width or no height (a
  // straight drag) still touches what its line crosses.
  void marquee(QPointF from, QPointF to, const std::map<std::string, QRectF>& frames,
               const std::set<std::string>& baseline, bool extending);

  friend bool operator==(const BrowserSelection&, const BrowserSelection&) = default;
};

}  // namespace varnex
