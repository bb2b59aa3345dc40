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
  if (!trailing_.isEmpty()) {
    const QFont small = Theme::font(10);
    painter.setFont(small);
    painter.setPen(theme.muted);
    const double w = QFontMetricsF(small).horizontalAdvance(trailing_);
    painter.drawText(QRectF(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight,
                     trailing_);
    right -= w + 8;
  }
  painter.setFont(font());
  painter.setPen(theme.ink);
  const QRectF label(left, 0, std::max(0.0, right - left), height());
  painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, label.width()));
}

}  // namespace varnex
