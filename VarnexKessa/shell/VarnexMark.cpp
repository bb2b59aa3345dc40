/*
 * Shows the product mark in a widget of fixed size, rendered anew at each paint in the current
 * ink, so a change of appearance needs only a repaint.
 */
#include "VarnexKessa/shell/VarnexMark.h"

#include <QPainter>
#include <cmath>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

VarnexMark::VarnexMark(double width, QWidget* parent) : QWidget(parent), width_(width) {
  setAccessibleName(QStringLiteral("Varnex Kessa"));
  setFixedSize(sizeHint());
}

QSize VarnexMark::sizeHint() const {
  // A 12.5 px high mark takes 13 px rows; the artwork itself stays 12.5 high, centred.
  return {static_cast<int>(std::ceil(markSize().width())),
          static_cast<int>(std::ceil(markSize().height()))};
}

void VarnexMark::paintEvent(QPaintEvent*) {
  // Rendered in device pixels and drawn back into the logical rectangle: 20 by 13 at ratio 1.5
  // asks for 30 by 20, 19.5 being rounded up.
  const double ratio = devicePixelRatioF();
  const QImage mark = Theme::markImage(QSize(static_cast<int>(std::ceil(width() * ratio)),
                                             static_cast<int>(std::ceil(height() * ratio))),
                                       Theme::current().ink);
  QPainter painter(this);
  painter.drawImage(rect(), mark);
}

}  // namespace varnex
