/*
 * Paints a card's themed fill, then its border along the same rounded path.
 */
#include "VarnexKessa/launcher/view/RoundedCard.h"

#include <QPainter>
#include <QPainterPath>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

void RoundedCard::paintEvent(QPaintEvent*) {
  const Palette& colours = Theme::current();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The 1-wide pen is centred on the path, so the half-unit inset keeps the whole border inside
  // the widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  painter.fillPath(shape, colours.panel);
  QColor line = colours.line;
  line.setAlphaF(static_cast<float>(lineOpacity_ * line.alphaF()));
  painter.setPen(QPen(line, 1));
  painter.drawPath(shape);
}

}  // namespace varnex
