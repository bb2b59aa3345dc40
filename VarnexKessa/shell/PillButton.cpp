/*
 * Paints a borderless capsule whose fill and text colours come from fillColor() and textColor(),
 * which read the theme at each call, so a repaint is enough to follow a change of appearance.
 */
#include "VarnexKessa/shell/PillButton.h"

#include <QPainter>
#include <QPainterPath>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

PillButton::PillButton(const QString& text, bool primary, QWidget* parent)
    : TextButton(text, primary, Theme::font(15, QFont::Medium), 24, 44, parent) {}

QColor PillButton::fillColor() const {
  return primary() ? Theme::current().ink : Theme::current().input;
}

QColor PillButton::textColor() const {
  if (!primary()) return Theme::current().ink;
  return Theme::appearance() == Appearance::dark ? Theme::current().panel : QColor(Qt::white);
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(Theme::stateOpacity(isEnabled(), isDown(), Theme::kPillDisabledOpacity, 0.75));
  QPainterPath capsule;
  // Half the height as radius makes the ends half circles: 22 at a height of 44.
  capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  painter.fillPath(capsule, fillColor());
  painter.setPen(textColor());
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace varnex
