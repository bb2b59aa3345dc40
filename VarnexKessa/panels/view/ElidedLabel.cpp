/*
 * Shows one line of text shortened to the label's width. full_ keeps the whole string, and elide()
 * puts a cut copy into QLabel after each new text and each resize, so QLabel::text() returns only
 * what is drawn.
 */
#include "VarnexKessa/panels/view/ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace varnex {

ElidedLabel::ElidedLabel(QWidget* parent, Ending ending) : QLabel(parent), ending_(ending) {
  setTextFormat(Qt::PlainText);
  // Ignored horizontally, so that a long text can't widen the layout around it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
  if (text == full_) return;
  full_ = text;
  setToolTip(full_);
  setAccessibleName(full_);
  elide();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

QSize ElidedLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

QString ElidedLabel::wordsThatFit(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString ellipsis(QChar(0x2026));
  // The longest run of whole words that leaves room for the ellipsis.
  qsizetype end = text.size();
  for (;;) {
    end = text.lastIndexOf(QChar(' '), end - 1);
    // Leaving at 0 also keeps end - 1 from becoming -1, which lastIndexOf takes as the last
    // character, starting the search over.
    if (end <= 0) return ellipsis;
    // Stops such as "·" or "," end no sentence: the ellipsis follows the word before them.
    QString kept = text.left(end);
    while (!kept.isEmpty() && !kept.back().isLetterOrNumber()) kept.chop(1);
    // In "Waiting · 3 files", when "Waiting · 3…" is too wide, the next cut "Waiting ·" is chopped
    // to "Waiting" and tried as "Waiting…".
    if (!kept.isEmpty() && metrics.horizontalAdvance(kept + ellipsis) <= width)
      return kept + ellipsis;
  }
}

void ElidedLabel::elide() {
  QLabel::setText(ending_ == Ending::words
                      ? wordsThatFit(full_, fontMetrics(), width())
                      : fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
}

}  // namespace varnex
