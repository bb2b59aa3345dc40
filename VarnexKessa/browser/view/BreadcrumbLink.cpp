/*
 * Draws one piece of text as a flat button, working out its look at each paint from the widget's
 * live hover, focus, press and enabled state, so nothing has to be kept in step.
 */
#include "VarnexKessa/browser/view/BreadcrumbLink.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

BreadcrumbLink::BreadcrumbLink(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // Repainted as the pointer enters and leaves, for the hover cue.
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BreadcrumbLink::sizeHint() const {
  const QFontMetrics metrics(font());
  // Adds 4 to the width and the height: with the text centred that leaves 2 on each side, and the
  // fixed size policy holds the link to this size in a layout.
  return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 4};
}

bool BreadcrumbLink::highlighted() const { return underMouse() || hasFocus(); }

void BreadcrumbLink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(Theme::stateOpacity(isEnabled(), isDown(), Theme::kDisabledOpacity, 0.6));
  const Palette& theme = Theme::current();
  QFont font = this->font();
  font.setUnderline(highlighted());
  painter.setFont(font);
  painter.setPen(highlighted() ? theme.ink : theme.muted);
  painter.drawText(rect(), Qt::AlignCenter, text());
}

void BreadcrumbLink::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  // Space is left to the base class, as are the keys that move the focus.
  QAbstractButton::keyPressEvent(event);
}

}  // namespace varnex
