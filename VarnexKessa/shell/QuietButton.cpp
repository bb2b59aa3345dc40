/*
 * Sizes a button from its text and icon, and paints one or the other with no background.
 */
#include "VarnexKessa/shell/QuietButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

QuietButton::QuietButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
}

QSize QuietButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // The 12 is the 6 px either side that paintEvent() leaves: text 50 px wide asks for 62, while 20
  // px gives 32 and is raised to 44.
  int width = metrics.horizontalAdvance(text()) + 12;
  if (!icon().isNull()) width += iconSize().width();
  return {std::max(44, width), std::max(32, metrics.height())};
}

void QuietButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(Theme::stateOpacity(isEnabled(), isDown(), Theme::kDisabledOpacity, 0.6));
  // The icon is drawn only when there is no text.
  if (!icon().isNull() && text().isEmpty()) {
    icon().paint(&painter, rect());
    return;
  }
  painter.setPen(textColour_.value_or(Theme::current().ink));
  painter.setFont(font());
  painter.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignCenter, text());
}

}  // namespace varnex
