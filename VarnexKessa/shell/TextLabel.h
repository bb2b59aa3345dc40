// A label in a given font and colour, the line of text every view draws with. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace varnex {

struct TextLabel {
  // A new label without a parent.
  static QLabel* make(const QString& content, const QFont& font, const QColor& colour);
};

}  // namespace varnex
