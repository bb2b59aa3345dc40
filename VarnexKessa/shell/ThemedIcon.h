// Icons in a colour of the theme that follow a change of appearance: an icon made in the ink
// colour is drawn in the new appearance's ink once the appearance changes (Theme::follow), so a
// window need not be built again to show its icons in the other palette. Main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <functional>

class QLabel;

namespace varnex {

class ThemedIcon {
 public:
  // Draws the icon in a colour, `pixels` square at device pixel ratio `ratio`.
  using Draw = std::function<QPixmap(const QColor& colour, int pixels, double ratio)>;

  // The icon `draw` makes in `colour` (a colour of the current appearance's palette, or any
  // other, which stays as it is).
  static QIcon make(Draw draw, const QColor& colour);
  // Shows `icon` in `label` at `pixels` square, drawn again after each change of appearance.
  static void show(QLabel& label, const QIcon& icon, int pixels);
};

}  // namespace varnex
