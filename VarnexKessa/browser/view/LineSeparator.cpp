/*
 * Paints a line one unit thick that stretches along its orientation in a layout; the colour is
 * read at each paint, so a repaint is enough to follow a theme change.
 */
#include "VarnexKessa/browser/view/LineSeparator.h"

#include <QPainter>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

LineSeparator::LineSeparator(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
  if (orientation == Qt::Horizontal) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setFixedWidth(1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
}

void LineSeparator::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Theme::current().line);
}

}  // namespace varnex
