/*
 * Paints a rounded card behind its children.
 */
#include "VarnexKessa/panels/view/PanelCard.h"

#include <QPainter>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

PanelCard::PanelCard(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void PanelCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Theme::current().line, 1));
  painter.setBrush(Theme::current().panel);
  // A 1 px pen straddles its path, so an inset of 0.5 keeps the whole stroke inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

}  // namespace varnex
