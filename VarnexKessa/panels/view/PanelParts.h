// What the panel views share: a sheet's frame (a fixed size on the theme's panel colour with its
// ink, a vertical stack inside a margin), wrapped and elided labels in the app's font, and the
// rows' small symbol buttons. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <string_view>
#include <vector>

namespace varnex {

class IconButton;

class PanelParts {
 public:
  // Makes `sheet` `width` wide (and `height` high unless 0) on the panel colour; returns its
  // stack, `margin` on every side and `spacing` between items.
  static QVBoxLayout* frame(QWidget& sheet, int width, int height, int margin, int spacing);
  // A label in Inter at `points` and `weight`, in `colour`, plain text.
  static QLabel* text(const QString& content, double points, const QColor& colour,
                      QFont::Weight weight = QFont::Normal);
  // The same, wrapping to as many lines as it needs.
  static QLabel* wrapped(const QString& content, double points, const QColor& colour);
  // The same on one line, `content` shortened in its middle to the label's width.
  static QLabel* elided(const QString& content, double points, const QColor& colour);
  // A vertical scroll area without a frame, its indicators shown, over a column on the panel
  // colour with `spacing` between items (and 12 on the right for the indicator) ending in a
  // stretch; `column` is set to that column.
  static QScrollArea* scrollColumn(int spacing, QVBoxLayout*& column);
  // Puts `made` in `column` in place of `shown` (retired: hidden now, deleted once the event in
  // progress ended), before the column's last item when it ends in a stretch; each shown at once,
  // not at the layout's next pass. `shown` becomes `made`.
  static void replace(QVBoxLayout& column, std::vector<QWidget*>& shown,
                      std::vector<QWidget*> made);
  // A hairline across the width, in the theme's line colour.
  static QWidget* divider();
  // An IconButton of `symbol` in ink, with `tip` as its tooltip and `name` as its accessible name.
  static IconButton* symbolButton(std::string_view symbol, const QString& tip, const QString& name);
};

}  // namespace varnex
