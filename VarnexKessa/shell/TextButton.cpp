/*
 * Sets up the shared label, font, cursor and size of a text button.
 */
#include "VarnexKessa/shell/TextButton.h"

#include <QFontMetrics>

namespace varnex {

TextButton::TextButton(const QString& text, bool primary, const QFont& font, int padding,
                       int height, QWidget* parent)
    : QAbstractButton(parent), primary_(primary), padding_(padding), height_(height) {
  setText(text);
  setFont(font);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextButton::sizeHint() const {
  // A label 40 px wide with padding 12 asks for 40 + 2 × 12 = 64 px.
  return {QFontMetrics(font()).horizontalAdvance(text()) + 2 * padding_, height_};
}

}  // namespace varnex
