/*
 * Builds a label through ViewParts::label() in the theme's font, with markup in the text shown as
 * typed.
 */
#include "VarnexKessa/shell/TextLabel.h"

#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

QLabel* TextLabel::make(double points, QFont::Weight weight, const QColor& colour,
                        const QString& text) {
  QLabel* label = ViewParts::label(text, Theme::font(points, weight), colour);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace varnex
