/*
 * Paints a rounded track and the filled part over it; setFraction stores the clamped value and
 * asks for a repaint only when it changed, and paintEvent reads it back.
 */
#include "VarnexKessa/panels/view/ProgressLine.h"

#include <QPainter>
#include <algorithm>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent) {
  setFixedHeight(6);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressLine::setFraction(double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (fraction == fraction_) return;
  fraction_ = fraction;
  update();
}

void ProgressLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF track(rect());
  const double radius = track.height() / 2;
  painter.setBrush(Theme::current().line);
  painter.drawRoundedRect(track, radius, radius);
  if (fraction_ <= 0) return;
  QRectF filled = track;
  // At least as wide as the track is high, so the round ends keep their shape: 1% of a 200 px
  // track would be 2 px and is drawn 6 px wide.
  filled.setWidth(std::max(track.height(), track.width() * fraction_));
  if (layoutDirection() == Qt::RightToLeft) filled.moveRight(track.right());
  painter.setBrush(Theme::current().ink);
  painter.drawRoundedRect(filled, radius, radius);
}

}  // namespace varnex
