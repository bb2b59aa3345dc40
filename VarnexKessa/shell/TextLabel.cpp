#include "VarnexKessa/shell/TextLabel.h"

namespace varnex {

QLabel* TextLabel::make(const QString& content, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(content);
  label->setFont(font);
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, colour);
  label->setPalette(colours);
  return label;
}

}  // namespace varnex
