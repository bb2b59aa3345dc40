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
  dotAppearance_ = Theme::appearance();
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
    // In the appearance on show, which may have changed since.
    painter.setBrush(Theme::follow(*dot_, dotAppearance_, Theme::appearance()));
    painter.drawEllipse(QRectF(right - 5, middle - 2.5, 5, 5));
    right -= 5 + 6;
  }
  // The label keeps its own width; a trailing text takes what is left of the row. A shortcut cut
  // short says nothing: one too long for its place goes whole under the label when the row is
  // tall enough for both lines, and is cut only when it fits nowhere.
  const QFontMetricsF metrics(font());
  const double labelWidth = std::min(metrics.horizontalAdvance(text()) + 1, right - left);
  const QFont small = Theme::font(10);
  const QFontMetricsF smallMetrics(small);
  double labelTop = 0, labelHeight = height();
  QRectF trailingBox;
  Qt::Alignment trailingAlign = Qt::AlignVCenter | Qt::AlignRight;
  if (!trailing_.isEmpty()) {
    const double room = right - (left + labelWidth + 8);
    const double lines = metrics.height() + 2 + smallMetrics.height();
    if (smallMetrics.horizontalAdvance(trailing_) > room &&
        smallMetrics.horizontalAdvance(trailing_) <= right - left && lines <= height()) {
      labelTop = middle - lines / 2;
      labelHeight = metrics.height();
      trailingBox = QRectF(left, labelTop + labelHeight + 2, right - left, smallMetrics.height());
      trailingAlign = Qt::AlignVCenter | Qt::AlignLeft;
    } else {
      trailingBox = QRectF(right - room, 0, std::max(0.0, room), height());
    }
  }
  painter.setFont(font());
  painter.setPen(theme.ink);
  painter.drawText(QRectF(left, labelTop, std::max(0.0, labelWidth), labelHeight),
                   Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(text(), Qt::ElideRight, std::max(0.0, labelWidth)));
  if (!trailing_.isEmpty()) {
    painter.setFont(small);
    painter.setPen(theme.muted);
    painter.drawText(trailingBox, trailingAlign,
                     smallMetrics.elidedText(trailing_, Qt::ElideRight, trailingBox.width()));
  }
}

}  // namespace varnex
