/*
 * Paints a text button, filled or bordered, with colours read from the theme at each paint; the
 * font, padding and height go to TextButton.
 */
#include "VarnexKessa/shell/FlatButton.h"

#include <QPainter>
#include <QPainterPath>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

FlatButton::FlatButton(const QString& text, bool primary, QWidget* parent)
    : TextButton(text, primary, Theme::font(13, QFont::Medium), 13, 34, parent) {}

void FlatButton::paintEvent(QPaintEvent*) {
  const Palette& theme = Theme::current();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Set before any drawing, so that fill, border and text fade together.
  painter.setOpacity(Theme::stateOpacity(isEnabled(), isDown(), Theme::kDisabledOpacity, 0.75));
  // The border lies inside the shape: half a pixel in from the edge.
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
  painter.fillPath(shape, primary() ? theme.accent : theme.panel);
  // The pen is centred on the path, so the half-pixel inset keeps the whole line within the
  // widget.
  if (!primary()) painter.strokePath(shape, QPen(theme.line, 1));
  painter.setPen(primary() ? theme.onAccent : theme.ink);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace varnex
