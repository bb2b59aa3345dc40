#include "VarnexKessa/browser/view/SidebarButton.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

SidebarButton::SidebarButton(std::string symbol, const QString& text, int minimumHeight,
                             QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), minimumHeight_(minimumHeight) {
  setText(text);
  setAccessibleName(text);
  setFont(Theme::font(13));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarButton::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  update();
}

void SidebarButton::setTrailingText(const QString& text) {
  trailing_ = text;
  // The row may be too narrow for all of it: the tooltip says it whole.
  setToolTip(text);
  update();
}

void SidebarButton::setDot(std::optional<QColor> colour, const QString& tip) {
  dot_ = colour;
  setToolTip(tip);
  update();
}

QSize SidebarButton::sizeHint() const { return {176, minimumHeight_}; }

void SidebarButton::paintEvent(QPaintEvent*) {
  const Palette& theme = Theme::current();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(Theme::stateOpacity(isEnabled(), isDown(), Theme::kDisabledOpacity, 0.6));
  if (highlighted_) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, theme.input);
  }
  const double pad = 10, middle = height() / 2.0;
  double left = pad;
  const QPixmap icon =
      IconRegistry::pixmap(symbol_, theme.ink, 16, painter.device()->devicePixelRatioF());
  if (!icon.isNull()) {
    painter.drawPixmap(QPointF(left, middle - 8), icon);
    left += 16 + 8;
  }
  double right = width() - pad;
  if (dot_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(*dot_);
    painter.drawEllipse(QRectF(right - 5, middle - 2.5, 5, 5));
    right -= 5 + 6;
  }
  // The label keeps its own width; a trailing text takes what is left of the row.
  painter.setFont(font());
  painter.setPen(theme.ink);
  const QFontMetricsF metrics(font());
  const double labelWidth = std::min(metrics.horizontalAdvance(text()) + 1, right - left);
  painter.drawText(QRectF(left, 0, std::max(0.0, labelWidth), height()),
                   Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(text(), Qt::ElideRight, std::max(0.0, labelWidth)));
  if (!trailing_.isEmpty()) {
    const QFont small = Theme::font(10);
    painter.setFont(small);
    painter.setPen(theme.muted);
    const double room = right - (left + labelWidth + 8);
    const QString shown = QFontMetricsF(small).elidedText(trailing_, Qt::ElideRight, room);
    painter.drawText(QRectF(right - room, 0, std::max(0.0, room), height()),
                     Qt::AlignVCenter | Qt::AlignRight, shown);
  }
}

}  // namespace varnex
