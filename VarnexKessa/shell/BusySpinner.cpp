/*
 * Turns an arc by a timer that runs only between the show and hide events, so a hidden spinner
 * asks for no repaints.
 */
#include "VarnexKessa/shell/BusySpinner.h"

#include <QPainter>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(16, 16);
  turn_.setInterval(80);
  connect(&turn_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30° at 80 ms make one turn in 960 ms.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void BusySpinner::showEvent(QShowEvent* event) {
  turn_.start();
  QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event) {
  turn_.stop();
  QWidget::hideEvent(event);
}

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor track = Theme::current().muted;
  track.setAlphaF(0.25f);
  painter.setPen(QPen(track, 2));
  const QRectF ring(2, 2, 12, 12);
  painter.drawEllipse(ring);
  painter.setPen(QPen(Theme::current().muted, 2, Qt::SolidLine, Qt::RoundCap));
  // Angles are in sixteenths of a degree, counted anticlockwise, so the negated start turns the
  // 100° arc clockwise.
  painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

}  // namespace varnex
