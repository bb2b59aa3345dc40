/*
 * Paints a checkable 32 × 32 button from the theme that is current at each repaint, so the same
 * button follows a change of appearance once it is painted again. The state opacity is set before
 * anything is drawn, so it dims background and symbol alike.
 */
#include "VarnexKessa/browser/view/ViewModeButton.h"

#include <QPainter>
#include <QPainterPath>

#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

ViewModeButton::ViewModeButton(std::string symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
  setCheckable(true);
  setToolTip(title);
  setAccessibleName(title);
  setFixedSize(32, 32);
  setCursor(Qt::PointingHandCursor);
}

void ViewModeButton::paintEvent(QPaintEvent*) {
  const Palette& theme = Theme::current();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(Theme::stateOpacity(isEnabled(), isDown(), Theme::kDisabledOpacity, 0.6));
  if (isChecked()) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(path, theme.input);
  }
  // Offset 8 centres the 16 wide symbol: 8 + 16 + 8 = 32.
  painter.drawPixmap(QPointF(8, 8), IconRegistry::pixmap(symbol_, theme.ink, 16,
                                                         painter.device()->devicePixelRatioF()));
}

}  // namespace varnex
