/*
 * Builds coloured text labels and paints the rounded card, taking the card's colours from the
 * current theme at each paint, so a repaint is enough to follow a theme change.
 */
#include "VarnexKessa/launcher/view/ViewParts.h"

#include <QPainter>
#include <QPainterPath>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

QLabel* themedLabel(const QString& text, const QFont& font, const QColor& colour, bool wraps) {
  auto* label = new QLabel(text);
  label->setFont(font);
  label->setWordWrap(wraps);
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, colour);
  label->setPalette(colours);
  return label;
}

void RoundedCard::paintEvent(QPaintEvent*) {
  const Palette& colours = Theme::current();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  painter.fillPath(shape, colours.panel);
  QColor line = colours.line;
  // Scales the theme's own alpha rather than replacing it: 0.5 at a lineOpacity of 0.6 gives 0.3.
  line.setAlphaF(static_cast<float>(lineOpacity_ * line.alphaF()));
  painter.setPen(QPen(line, 1));
  painter.drawPath(shape);
}

}  // namespace varnex
