// A plain-text label in Inter at a size and weight, drawn in one colour of the theme. Main thread
// only.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

namespace varnex {

class TextLabel {
 public:
  // A new label (owned by whoever it is added to) showing `text` as plain text.
  static QLabel* make(double points, QFont::Weight weight, const QColor& colour,
                      const QString& text = {});
};

}  // namespace varnex
