/*
 * Paints the sidebar's settings button by hand: mark, name, status line and gear, placed from the
 * widget's current size. setStatus() stores the text and asks for a repaint, and the next
 * paintEvent() draws it, cut with an ellipsis if too long.
 */
#include "VarnexKessa/browser/view/SidebarFooter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

SidebarFooter::SidebarFooter(QWidget* parent) : QAbstractButton(parent) {
  setAccessibleName("Settings");
  setToolTip("Settings");
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarFooter::setStatus(const QString& status) {
  status_ = status;
  update();
}

void SidebarFooter::paintEvent(QPaintEvent*) {
  const Palette& theme = Theme::current();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(Theme::stateOpacity(isEnabled(), isDown(), Theme::kDisabledOpacity, 0.6));
  const double ratio = painter.device()->devicePixelRatioF();
  // The mark keeps a ratio of 128 to 80, so 25 wide gives 15.625 high. At a pixel ratio of 2 the
  // image is made 50 × 31 and drawn into the logical rectangle, which keeps it sharp.
  const double markWidth = 25, markHeight = markWidth * 80 / 128, middle = height() / 2.0;
  const QImage mark = Theme::markImage(
      QSize(static_cast<int>(markWidth * ratio), static_cast<int>(markHeight * ratio)), theme.ink);
  if (!mark.isNull())
    painter.drawImage(QRectF(0, middle - markHeight / 2, markWidth, markHeight), mark);
  const double left = markWidth + 10;
  const QFont name = Theme::font(13, QFont::Medium), small = Theme::font(10);
  const double nameLine = QFontMetricsF(name).height(), statusLine = QFontMetricsF(small).height();
  const double top = middle - (nameLine + 3 + statusLine) / 2;
  // The gear stands beside the name, so the status line below them has the whole width: the
  // drive count would otherwise be cut.
  const double right = width() - 16 - 4;
  painter.setFont(name);
  painter.setPen(theme.ink);
  painter.drawText(QRectF(left, top, right - left, nameLine), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(name).elidedText("Varnex Kessa", Qt::ElideRight, right - left));
  painter.setFont(small);
  painter.setPen(theme.muted);
  // At a width of 176 the status gets 176 - 35 = 141, the name only 156 - 35 = 121.
  const double statusRight = width();
  painter.drawText(QRectF(left, top + nameLine + 3, statusRight - left, statusLine),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(small).elidedText(status_, Qt::ElideRight, statusRight - left));
  const QPixmap gear = IconRegistry::pixmap("gearshape", theme.ink, 16, ratio);
  // Centred on the name's line, then rounded to a whole y: 10.5 + 8 - 8 becomes 11.
  painter.drawPixmap(QPointF(width() - 16, std::round(top + nameLine / 2 - 8)), gear);
}

}  // namespace varnex
