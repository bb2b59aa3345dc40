#include "VarnexKessa/shell/FlatField.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

FlatField::FlatField(const QString& placeholder, QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText(placeholder);
  setFrame(false);
  setFont(Theme::font(14));
  // The text sits 11 px in from the shape; QLineEdit adds 2 px of its own horizontally.
  setTextMargins(9, 11, 9, 11);
  setAttribute(Qt::WA_MacShowFocusRect, false);
}

QSize FlatField::sizeHint() const { return {240, QFontMetrics(font()).height() + 22}; }

void FlatField::paintEvent(QPaintEvent* event) {
  const Palette& theme = Theme::current();
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    painter.fillPath(shape, theme.input);
    painter.strokePath(shape, QPen(theme.line, 1));
  }
  // The line edit draws only its text and cursor over the shape.
  QPalette colours = palette();
  if (colours.color(QPalette::Text) != theme.ink || colours.color(QPalette::Base) != theme.input) {
    colours.setColor(QPalette::Text, theme.ink);
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::PlaceholderText, theme.muted);
    setPalette(colours);
  }
  QLineEdit::paintEvent(event);
}

}  // namespace varnex
