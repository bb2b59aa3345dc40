/*
 * Draws one icon centred in a fixed square and fades it when disabled or pressed.
 */
#include "VarnexKessa/shell/IconButton.h"

#include <QPainter>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

IconButton::IconButton(const QIcon& icon, const QString& tip, QWidget* parent)
    : QAbstractButton(parent) {
  setIcon(icon);
  setIconSize({16, 16});
  setToolTip(tip);
  // The button has no text, so the tip also serves as its name for screen readers.
  setAccessibleName(tip);
  setFixedSize(32, 32);
  setCursor(Qt::PointingHandCursor);
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(Theme::stateOpacity(isEnabled(), isDown(), Theme::kDisabledOpacity, 0.6));
  const QRect square((width() - 16) / 2, (height() - 16) / 2, 16, 16);
  icon().paint(&painter, square);
}

}  // namespace varnex
