#include "VarnexKessa/shell/TextLabel.h"

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

QLabel* TextLabel::make(double points, QFont::Weight weight, const QColor& colour,
                        const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(Theme::font(points, weight));
  label->setTextFormat(Qt::PlainText);
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, colour);
  label->setPalette(colours);
  return label;
}

}  // namespace varnex
